# Warnings as errors for the project's own targets (never for third-party code).
function(kx_our_code target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wformat=2 -Wno-format-nonliteral -Wshadow=local
    -Wno-missing-field-initializers)
endfunction()
