// The padlock picture of bitmap IDB_SECURE, drawn as text and turned into
// RGBA pixels at compile time, so the libraries carry no binary blobs and
// nothing runs at load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace padlock {

inline constexpr std::size_t kWidth = 15;
inline constexpr std::size_t kHeight = 20;

// '.' transparent, '#' steel, 'o' dark gold outline, 'Y' gold body.
// clang-format off
inline constexpr const char* kArt[kHeight] = {
    "...............",
    "....#######....",
    "...##.....##...",
    "..##.......##..",
    "..#.........#..",
    "..#.........#..",
    "..#.........#..",
    "..#.........#..",
    ".ooooooooooooo.",
    ".oYYYYYYYYYYYo.",
    ".oYYYYYYYYYYYo.",
    ".oYYYYY#YYYYYo.",
    ".oYYYY###YYYYo.",
    ".oYYYY###YYYYo.",
    ".oYYYYY#YYYYYo.",
    ".oYYYYY#YYYYYo.",
    ".oYYYYYYYYYYYo.",
    ".oYYYYYYYYYYYo.",
    ".ooooooooooooo.",
    "...............",
};
// clang-format on

constexpr std::array<std::uint8_t, kWidth * kHeight * 4> Rasterize() {
    std::array<std::uint8_t, kWidth * kHeight * 4> pixels{};
    for (std::size_t y = 0; y < kHeight; ++y) {
        for (std::size_t x = 0; x < kWidth; ++x) {
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (kArt[y][x]) {
                case '#':
                    r = 0x5a;
                    g = 0x60;
                    b = 0x68;
                    break;
                case 'o':
                    r = 0x8a;
                    g = 0x5c;
                    b = 0x00;
                    break;
                case 'Y':
                    r = 0xf2;
                    g = 0xc0;
                    b = 0x30;
                    break;
                case '.':
                    a = 0;
                    break;
                default:
                    throw "unknown colour in the padlock picture";
            }
            std::size_t at = (y * kWidth + x) * 4;
            pixels[at] = r;
            pixels[at + 1] = g;
            pixels[at + 2] = b;
            pixels[at + 3] = a;
        }
        if (kArt[y][kWidth] != '\0') throw "padlock row of the wrong width";
    }
    return pixels;
}

inline constexpr std::array<std::uint8_t, kWidth* kHeight* 4> kPixels = Rasterize();

}  // namespace padlock
