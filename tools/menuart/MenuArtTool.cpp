#include "tools/menuart/MenuArtTool.h"

#include <filesystem>

#include "tools/menuart/LobbyArt.h"

namespace Keystone::MenuArt
{

namespace
{

// The sea line, the sun's centre and radius on the background.
constexpr int kArtHorizon = 176;
constexpr int kArtSunX = 256;
constexpr int kArtSunRadius = 44;

// sin and cos of k x 22.5 degrees for k = 0..4, times 1000: the ring's directions.
constexpr int kArtQuarterSin[5] = {0, 383, 707, 924, 1000};

std::uint8_t ArtMix(int a, int b, int t, int scale)
{
    return static_cast<std::uint8_t>(a + (b - a) * t / scale);
}

void ArtMixColour(const int from[3], const int to[3], int t, int scale, std::uint8_t rgba[4])
{
    for (int i = 0; i < 3; ++i)
        rgba[i] = ArtMix(from[i], to[i], t, scale);
    rgba[3] = 255;
}

// sin of dot k's angle (k x 22.5 degrees), times 1000.
int ArtDotSin(int k)
{
    k &= 15;
    if (k <= 4)
        return kArtQuarterSin[k];
    if (k <= 8)
        return kArtQuarterSin[8 - k];
    if (k <= 12)
        return -kArtQuarterSin[k - 8];
    return -kArtQuarterSin[16 - k];
}

} // namespace

void BackgroundPixel(std::uint32_t px, std::uint32_t py, std::uint8_t rgba[4])
{
    const int x = static_cast<int>(px);
    const int y = static_cast<int>(py);
    static constexpr int kNight[3] = {14, 18, 44};
    static constexpr int kDusk[3] = {120, 52, 60};
    static constexpr int kEmber[3] = {236, 118, 44};
    static constexpr int kSun[3] = {255, 206, 120};
    static constexpr int kSeaNear[3] = {8, 14, 28};
    static constexpr int kSeaFar[3] = {34, 30, 52};
    const int dx = x - kArtSunX;
    if (y < kArtHorizon)
    {
        // Sky: night at the top, dusk, then ember towards the sea line; the sun's disc on it with
        // a glow around.
        const int dy = y - kArtHorizon;
        const int distance2 = dx * dx + dy * dy;
        if (distance2 <= kArtSunRadius * kArtSunRadius)
        {
            ArtMixColour(kSun, kEmber, -dy, kArtSunRadius * 3, rgba);
            return;
        }
        const int mid = kArtHorizon / 2;
        if (y < mid)
            ArtMixColour(kNight, kDusk, y, mid, rgba);
        else
            ArtMixColour(kDusk, kEmber, y - mid, kArtHorizon - mid, rgba);
        const int glowReach = kArtSunRadius * 4;
        if (distance2 < glowReach * glowReach)
        {
            // Brighter towards the sun, by integer steps of the squared distance.
            const int glow = (glowReach * glowReach - distance2) * 96 / (glowReach * glowReach);
            for (int i = 0; i < 3; ++i)
                rgba[i] = static_cast<std::uint8_t>(rgba[i] + (kSun[i] - rgba[i]) * glow / 255);
        }
        return;
    }
    // Sea: dark, lighter towards the sea line, with the sun's broken reflection in bands that
    // narrow towards the viewer.
    const int depth = y - kArtHorizon;
    const int seaHeight = static_cast<int>(kBackgroundHeight) - kArtHorizon;
    ArtMixColour(kSeaFar, kSeaNear, depth, seaHeight, rgba);
    const int halfWidth = kArtSunRadius + 8 - depth / 4;
    const int wave = (x / 9 + depth / 5) % 3;
    if (halfWidth > 0 && dx > -halfWidth && dx < halfWidth && (depth / 4) % 2 == 0 && wave != 0)
        ArtMixColour(kEmber, kSeaNear, depth, seaHeight + 40, rgba);
}

void SpinnerDotCentre(std::uint32_t dot, int& x, int& y)
{
    const int k = static_cast<int>(dot % kSpinnerCells);
    const int centre = static_cast<int>(kSpinnerCell) / 2;
    // Rounded to whole pixels: 0 at the top, clockwise on a screen whose y grows downwards.
    x = centre + (ArtDotSin(k) * kSpinnerRingRadius + (ArtDotSin(k) >= 0 ? 500 : -500)) / 1000;
    y = centre - (ArtDotSin(k + 4) * kSpinnerRingRadius + (ArtDotSin(k + 4) >= 0 ? 500 : -500)) / 1000;
}

void SpinnerPixel(std::uint32_t px, std::uint32_t py, std::uint8_t rgba[4])
{
    const std::uint32_t cell = px / kSpinnerCell;
    const int x = static_cast<int>(px % kSpinnerCell);
    const int y = static_cast<int>(py);
    rgba[0] = 255;
    rgba[1] = 214;
    rgba[2] = 150;
    rgba[3] = 0;
    for (std::uint32_t dot = 0; dot < kSpinnerCells; ++dot)
    {
        int cx = 0, cy = 0;
        SpinnerDotCentre(dot, cx, cy);
        // Coverage of the dot by 4 x 4 samples, in eighths of a pixel.
        int covered = 0;
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
            {
                const int ex = 8 * x + 2 * sx + 1 - 8 * cx;
                const int ey = 8 * y + 2 * sy + 1 - 8 * cy;
                covered += ex * ex + ey * ey <= 64 * kSpinnerDotRadius * kSpinnerDotRadius;
            }
        if (covered == 0)
            continue;
        // The head is the cell's own dot; the dots behind it fade along the ring.
        const std::uint32_t behind = (cell + kSpinnerCells - dot) % kSpinnerCells;
        const int strength = 40 + 215 * static_cast<int>(kSpinnerCells - 1 - behind) / (kSpinnerCells - 1);
        rgba[3] = static_cast<std::uint8_t>(strength * covered / 16);
        return;
    }
}

namespace
{

Ttr2::Picture ArtPicture(std::uint32_t width, std::uint32_t height,
                         void (*pixel)(std::uint32_t, std::uint32_t, std::uint8_t[4]))
{
    Ttr2::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixel(x, y, picture.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4);
    return picture;
}

} // namespace

Ttr2::Picture MakeBackground()
{
    return ArtPicture(kBackgroundWidth, kBackgroundHeight, BackgroundPixel);
}

Ttr2::Picture MakeSpinner()
{
    return ArtPicture(kSpinnerCell * kSpinnerCells, kSpinnerCell, SpinnerPixel);
}

bool WriteMenuArt(const std::string& baseFolder, std::string& error)
{
    namespace fs = std::filesystem;
    for (const auto& [file, picture] :
         {std::pair{kBackgroundFile, MakeBackground()}, std::pair{kSpinnerFile, MakeSpinner()}})
    {
        const fs::path path = fs::path(baseFolder) / file;
        std::error_code failed;
        fs::create_directories(path.parent_path(), failed);
        if (failed)
        {
            error = path.parent_path().string() + ": " + failed.message();
            return false;
        }
        if (!Ttr2::WritePng(path.string(), picture, error))
            return false;
    }
    return WriteLobbyArt(baseFolder, error);
}

} // namespace Keystone::MenuArt
