// A module with a hand-made resource table of broken string blocks and bitmaps, and no DllMain.
// String blocks hold sixteen counted strings: block 7 is ids 96-111, 8 is 112-127, 9 is 128-143,
// 10 is 144-159.
#include <windows.h>
#include <zelresource.h>

namespace {

const BYTE kOneByte[] = {0x05};
// Position 0 claims 0xFFFF characters; two follow.
const BYTE kOverrun[] = {0xFF, 0xFF, 'a', 0, 'b', 0};
// Positions 0-5 empty; position 6 (id 102) claims five characters, three follow.
const BYTE kCutText[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 'a', 0, 'b', 0, 'c', 0};
// Positions 0-14 empty; position 15 (id 127) is "ok" and ends the block exactly.
const BYTE kLastFits[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0,   0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'o', 0, 'k', 0};
// Position 0 (id 144) is "x"; the block ends before the count of position 1.
const BYTE kShortBlock[] = {1, 0, 'x', 0};

// A bitmap header alone, one that claims 16384 x 16384 pixels without any, and a 32-bit one.
const BYTE kHeaderCut[] = {40, 0, 0, 0, 2, 0};
const BYTE kNoPixels[] = {40, 0, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
                          0,  0, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0, 0,  0, 0, 0, 0, 0};
const BYTE k32Bit[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 0, 0,
                       0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 1, 2, 3, 4};

const ZEL_RESOURCE_ENTRY kEntries[] = {
    {6, nullptr, 7, nullptr, 1031, 0, nullptr},
    {6, nullptr, 8, nullptr, 1031, sizeof(kOneByte), kOneByte},
    {6, nullptr, 9, nullptr, 1031, sizeof(kOverrun), kOverrun},
    {6, nullptr, 7, nullptr, 1033, sizeof(kCutText), kCutText},
    {6, nullptr, 8, nullptr, 1033, sizeof(kLastFits), kLastFits},
    {6, nullptr, 10, nullptr, 1033, sizeof(kShortBlock), kShortBlock},
    {6, nullptr, 12, nullptr, 0x0007, sizeof(kShortBlock), kShortBlock},  // German, no sublanguage
    {2, nullptr, 1, nullptr, 0, sizeof(kHeaderCut), kHeaderCut},
    {2, nullptr, 2, nullptr, 0, sizeof(kNoPixels), kNoPixels},
    {2, nullptr, 3, nullptr, 0, sizeof(k32Bit), k32Bit},
};

}  // namespace

extern "C" __attribute__((visibility("default")))
const ZEL_RESOURCE_DIRECTORY ZelModuleResources = {
    ZEL_RESOURCE_LAYOUT, sizeof(kEntries) / sizeof(kEntries[0]), kEntries};
