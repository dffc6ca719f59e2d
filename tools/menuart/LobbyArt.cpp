/*
 * Draws a fixed set of small pictures from geometric tests and writes them out as PNG or TGA
 * files. A shape is a yes-or-no test at a point in eighths of a pixel; Put hands it to Fill, which
 * turns the share of sample points inside into alpha and blends the colour over what is there, so
 * later shapes cover earlier ones. The picture functions start from a transparent canvas and layer
 * such shapes, except the valley, which computes its pixels directly before its sun is laid on.
 * MakeLobbyArt pairs the pictures with file names, and WriteLobbyArt picks the format from the
 * name's ending.
 */
#include "tools/menuart/LobbyArt.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace Keystone::MenuArt
{

namespace
{

using Picture = Ttr2::Picture;
// A shape's test at a point in eighths of a pixel.
using Shape = std::function<bool(int x8, int y8)>;

// Zero bytes mean alpha 0 as well as black, so whatever no shape touches stays transparent.
Picture Blank(std::uint32_t width, std::uint32_t height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return picture;
}

// The shape's colour laid over the picture by its coverage of each pixel (4 x 4 samples), inside
// the box [x0, x1) x [y0, y1).
void Fill(Picture& picture, int x0, int y0, int x1, int y1, const std::uint8_t colour[4], const Shape& inside)
{
    // The box is clipped to the picture, so callers may pass one that reaches over the edge; an
    // empty box draws nothing.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, static_cast<int>(picture.width));
    y1 = std::min(y1, static_cast<int>(picture.height));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            // The samples lie at odd eighths, the centres of a 4 x 4 grid: pixel 10 is tested at
            // 81, 83, 85 and 87. A shape edge on a whole pixel therefore never falls on a sample.
            int covered = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    covered += inside(8 * x + 2 * sx + 1, 8 * y + 2 * sy + 1) ? 1 : 0;
            if (covered == 0)
                continue;
            std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
            const int a = colour[3] * covered / 16;
            // Source over: colour and alpha in whole bytes.
            const int outA = a + p[3] * (255 - a) / 255;
            // The colours are weighted by their alphas and divided by the resulting alpha, as the
            // picture stores plain, not premultiplied, colour. White at 8 of 16 samples over an
            // empty pixel gives a = 127 and 255 * 127 / 127 = 255: still full white, with just the
            // alpha halved.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(
                    outA == 0 ? 0 : (colour[c] * a + p[c] * p[3] * (255 - a) / 255) / outA);
            // Stored last, because the colour loop above still needs the old alpha.
            p[3] = static_cast<std::uint8_t>(outA);
        }
}

// A disc of centre (cx, cy) and radius r, in pixels.
Shape Disc(int cx, int cy, int r)
{
    // Squared distances avoid a root; the factor 64 is 8 squared, for eighths of a pixel. The
    // numbers are captured by value, so the shape outlives this call.
    return [=](int x, int y)
    {
        const int dx = x - 8 * cx;
        const int dy = y - 8 * cy;
        return dx * dx + dy * dy <= 64 * r * r;
    };
}

// A ring between radii r0 and r1.
Shape Ring(int cx, int cy, int r0, int r1)
{
    return [=](int x, int y)
    {
        const int dx = x - 8 * cx;
        const int dy = y - 8 * cy;
        const int d = dx * dx + dy * dy;
        return d >= 64 * r0 * r0 && d <= 64 * r1 * r1;
    };
}

// A thick segment from (ax, ay) to (bx, by), half-width h, in pixels.
Shape Segment(int ax, int ay, int bx, int by, int h)
{
    // Finds the nearest point of the segment and compares squared distances, all scaled by len so
    // that nothing is divided. For (0, 0) to (10, 0) with h = 2, len is 6400; the point (40, 16)
    // gives t = 3200, qx = 0 and qy = 16 * 6400, and 256 * len * len on both sides puts it just
    // inside. The products outgrow 32 bits, hence long long.
    return [=](int x, int y)
    {
        const long long px = x - 8 * ax, py = y - 8 * ay;
        const long long vx = 8 * (bx - ax), vy = 8 * (by - ay);
        const long long len = vx * vx + vy * vy;
        long long t = len == 0 ? 0 : px * vx + py * vy;
        // Clamping makes the ends round: beyond an end, the distance is measured to the end point.
        t = std::clamp(t, 0LL, len);
        // The distance to the nearest point, squared, times len squared.
        const long long qx = px * len - vx * t;
        const long long qy = py * len - vy * t;
        return qx * qx + qy * qy <= 64LL * h * h * len * len;
    };
}

// The right and bottom edges are excluded, so boxes that share an edge do not overlap.
Shape Box(int x0, int y0, int x1, int y1)
{
    return [=](int x, int y) { return x >= 8 * x0 && x < 8 * x1 && y >= 8 * y0 && y < 8 * y1; };
}

// The box holds left, top, right and bottom in whole pixels and bounds the pixels tested; the
// shape itself works in eighths.
void Put(Picture& picture, int box[4], std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a,
         const Shape& shape)
{
    const std::uint8_t colour[4] = {r, g, b, a};
    Fill(picture, box[0], box[1], box[2], box[3], colour, shape);
}

// One character icon in the cell at (left, top): a dark round backdrop, head and shoulders in the
// character's colour (random: the nine colours in stripes).
void CharacterIcon(Picture& sheet, int left, int top, int character, bool busy)
{
    int box[4] = {left, top, left + 64, top + 64};
    const int cx = left + 32;
    const Shape backdrop = Disc(cx, top + 32, 30);
    Put(sheet, box, 24, 32, 44, 255, backdrop);
    // Character 105 has no entry in the colour table (its index would be 9), so its index comes
    // from the column: stripes 6 pixels wide from left + 8, where column left + 20 gives 12 / 6 =
    // 2. The clamp gives the outer columns the first and last colours.
    auto colourAt = [&](int x8, std::uint8_t rgb[3])
    {
        int index = character - 96;
        if (character == 105)
            index = std::clamp((x8 / 8 - left - 8) / 6, 0, 8);
        for (int c = 0; c < 3; ++c)
            rgb[c] = kCharacterColours[index][c];
        if (busy)
        {
            // The weights add up to 100, so dividing by 200 gives grey at half brightness: (191,
            // 51, 46) becomes 9245 / 200 = 46.
            const int grey = (rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11) / 200;
            rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>(grey);
        }
    };
    // Column by column, so that the random stripes take their colours.
    const Shape head = Disc(cx, top + 23, 11);
    // The shoulders are an ellipse with half-width 22 and half-height 20 pixels (484 and 400 are
    // their squares), centred near the cell's foot. The backdrop test cuts off what would hang out
    // of the disc. The captures are references, so this shape must not outlive the call.
    const Shape body = [&](int x, int y)
    {
        const int dx = x - 8 * cx;
        const int dy = y - 8 * (top + 62);
        return dx * dx * 400 + dy * dy * 484 <= 64 * 400 * 484 && backdrop(x, y);
    };
    for (int x = left; x < left + 64; ++x)
    {
        std::uint8_t rgb[3];
        colourAt(8 * x, rgb);
        // A box one pixel wide limits each drawing to the column whose colour was just looked up.
        int column[4] = {x, top, x + 1, top + 64};
        Put(sheet, column, rgb[0], rgb[1], rgb[2], 255, head);
        Put(sheet, column, rgb[0], rgb[1], rgb[2], 255, body);
    }
}

Picture CharacterSheet(bool busy)
{
    Picture sheet = Blank(8 * kIconCell, 2 * kIconCell);
    for (int character = 96; character <= 105; ++character)
    {
        // Character 104 gets v = 10, which is column 2 of the second row. Cell 0 and the cells
        // from 11 on stay transparent.
        const int v = character == 105 ? 1 : character - 94;
        CharacterIcon(sheet, (v % 8) * 64, (v / 8) * 64, character, busy);
    }
    return sheet;
}

Picture Mark(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool check)
{
    Picture mark = Blank(32, 32);
    int box[4] = {0, 0, 32, 32};
    Put(mark, box, r, g, b, 255, Disc(16, 16, 14));
    if (check)
    {
        // Both strokes use the point (14, 21), and their round ends close the corner of the tick.
        Put(mark, box, 255, 255, 255, 255, Segment(9, 16, 14, 21, 2));
        Put(mark, box, 255, 255, 255, 255, Segment(14, 21, 23, 11, 2));
    }
    else
    {
        // The other mark is a clock face: a ring with one hand up and one to the right.
        Put(mark, box, 255, 255, 255, 255, Ring(16, 16, 9, 11));
        Put(mark, box, 255, 255, 255, 255, Segment(16, 16, 16, 9, 1));
        Put(mark, box, 255, 255, 255, 255, Segment(16, 16, 21, 16, 1));
    }
    return mark;
}

Picture FriendMark()
{
    Picture mark = Blank(32, 32);
    int box[4] = {0, 0, 32, 32};
    // The left figure is drawn first, so the lighter right one covers it where their shoulders
    // overlap.
    for (const auto& [x, shade] : {std::pair{11, 170}, std::pair{21, 230}})
    {
        Put(mark, box, 120, static_cast<std::uint8_t>(shade), 255, 255, Disc(x, 10, 5));
        // The shoulders are the upper half of a disc of radius 12, cut flat at y 30. The capture x
        // = x makes a plain variable, as C++17 does not let a lambda capture a structured binding
        // by name.
        Put(mark, box, 120, static_cast<std::uint8_t>(shade), 255, 255,
            [x = x](int px, int py)
            {
                const int dx = px - 8 * x;
                const int dy = py - 8 * 30;
                return dx * dx + dy * dy <= 64 * 12 * 12 && py <= 8 * 30;
            });
    }
    return mark;
}

Picture Speaker(bool on)
{
    Picture picture = Blank(32, 32);
    int box[4] = {0, 0, 32, 32};
    const std::uint8_t r = on ? 80 : 150, g = on ? 220 : 150, b = on ? 90 : 150;
    Put(picture, box, r, g, b, 255, Box(5, 12, 11, 20));
    Put(picture, box, r, g, b, 255,
        [](int x, int y)
        {
            // The cone: from x 11 to 18, widening from rows 12-20 to rows 6-26.
            if (x < 8 * 11 || x >= 8 * 18)
                return false;
            // The spread is in eighths: 0 at x 11 and 6 * 56 / 7 = 48, or 6 pixels, at x 18.
            const int spread = 6 * (x - 8 * 11) / 7;
            return y >= 8 * 12 - spread && y < 8 * 20 + spread;
        });
    // The sound waves are two rings round (18, 16), kept just to the right of x 20 so that they do
    // not run back over the cone.
    if (on)
        for (const auto& [r0, r1] : {std::pair{5, 7}, std::pair{10, 12}})
            Put(picture, box, r, g, b, 255,
                [r0 = r0, r1 = r1](int x, int y) { return x > 8 * 20 && Ring(18, 16, r0, r1)(x, y); });
    return picture;
}

// The valley at the scale (1: 256 x 144).
Picture Valley(int scale, bool loading)
{
    const int w = 256 * scale, h = 144 * scale;
    Picture picture = Blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            // Sky: deep blue at the top to ember orange at the horizon (y 60).
            const int t = std::min(y * 255 / (60 * scale), 255);
            // Halfway down the sky at scale 1 (y 30), t is 127 and the colour (124, 71, 60). Blue
            // has equal ends, so it stays at 60.
            int r = 20 + (230 - 20) * t / 255, g = 24 + (120 - 24) * t / 255, b = 60 + (60 - 60) * t / 255;
            // The hills fall to the valley's fold in the middle.
            const int ux = x / scale - 128;
            // Ground is the first row of land in unscaled units: 110 in the middle, and 110 -
            // 16384 / 330 = 61 at the left edge, just under the horizon. Dividing x and y by the
            // scale keeps the same outline in the larger picture.
            const int ground = 60 + (110 - 60) - ux * ux / 330;
            const int uy = y / scale;
            if (uy >= ground)
            {
                // The cap stops the brightening 40 rows below the surface, at (80, 170, 40).
                const int depth = std::min(uy - ground, 40);
                r = 40 + depth;
                g = 90 + depth * 2;
                b = 40;
                // Water where the fold runs deepest.
                if (uy >= 112 && ux * ux < 40 * 40 + (uy - 112) * 40)
                {
                    // The water starts at row 112, almost 40 units to either side of the middle,
                    // widens to about 53 at row 143, and grows lighter on the way.
                    r = 40;
                    g = 90 + (uy - 112);
                    b = 160 + (uy - 112);
                }
            }
            if (loading)
            {
                r = r * 3 / 4;
                g = g * 3 / 4;
                b = b * 3 / 4;
            }
            p[0] = static_cast<std::uint8_t>(std::min(r, 255));
            p[1] = static_cast<std::uint8_t>(std::min(g, 255));
            p[2] = static_cast<std::uint8_t>(std::min(b, 255));
            p[3] = 255;
        }
    // The setting sun over the left hill.
    int box[4] = {0, 0, w, h};
    // The disc would reach row 66, so it is cut at the horizon, row 60. As the land starts no
    // higher than row 61, the sun can be drawn last without covering a hill. Alpha 230 lets some
    // sky through.
    Put(picture, box, 255, 200, 90, 230, [=](int x, int y) { return Disc(70 * scale, 52 * scale, 14 * scale)(x, y) && y < 8 * 60 * scale; });
    return picture;
}

Picture MissionComplete()
{
    // Small: the front end stretches it over the map picture.
    Picture stamp = Blank(128, 72);
    int box[4] = {0, 0, 128, 72};
    // The ring and the tick share one translucent colour; where the two strokes overlap fully, the
    // alpha rises from 230 to 252.
    Put(stamp, box, 70, 200, 80, 230, Ring(106, 20, 12, 15));
    Put(stamp, box, 70, 200, 80, 230, Segment(100, 20, 105, 25, 2));
    Put(stamp, box, 70, 200, 80, 230, Segment(105, 25, 113, 15, 2));
    return stamp;
}

Picture WinnerFrame()
{
    Picture frame = Blank(64, 64);
    int box[4] = {0, 0, 64, 64};
    // The difference of two boxes leaves a border 4 pixels wide and a transparent middle.
    Put(frame, box, 250, 200, 50, 255, [](int x, int y)
        { return Box(0, 0, 64, 64)(x, y) && !Box(4, 4, 60, 60)(x, y); });
    // A crown over the top edge: a band and three points.
    Put(frame, box, 250, 200, 50, 255, Box(20, 8, 44, 14));
    for (const int peak : {22, 32, 42})
        Put(frame, box, 250, 200, 50, 255,
            [peak](int x, int y)
            {
                // The half-width of a point grows by 4 pixels over 7 rows, from nothing at row 2
                // to 4 at row 9; the band begins at row 8, so the two join without a gap.
                const int dx = std::abs(x - 8 * peak);
                return y >= 8 * 2 && y < 8 * 9 && dx * 7 <= (y - 8 * 2) * 4;
            });
    return frame;
}

bool EndsWith(const std::string& text, const char* end)
{
    const std::string tail(end);
    // The length is tested first, since the subtraction would wrap round for a text shorter than
    // the ending.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::vector<ArtFile> MakeLobbyArt()
{
    std::vector<ArtFile> files;
    files.push_back({"gui/maps/demo_lobby.png", Valley(1, false)});
    // The loading picture is the same valley at twice the size, 512 x 288, and darkened to three
    // quarters.
    files.push_back({"gui/maps/demo_loading.png", Valley(2, true)});
    files.push_back({"gui/maps/mission_complete.tga", MissionComplete()});
    files.push_back({"gui/flash/Lobby_Characters.png", CharacterSheet(false)});
    files.push_back({"gui/flash/Lobby_Characters_busy.png", CharacterSheet(true)});
    files.push_back({"gui/flash/Ready.png", Mark(60, 170, 70, true)});
    files.push_back({"gui/flash/busy.png", Mark(200, 130, 40, false)});
    files.push_back({"gui/flash/FriendIcon.png", FriendMark()});
    files.push_back({"gui/ingame/Gui_VoiceChat_on.png", Speaker(true)});
    files.push_back({"gui/ingame/Gui_VoiceChat_off.png", Speaker(false)});
    files.push_back({"gui/flash/Player_Win.tga", WinnerFrame()});
    return files;
}

std::vector<std::uint8_t> EncodeTga(const Picture& picture)
{
    // The header is 18 bytes; those left at zero declare no image id and no colour map, so the
    // pixels follow directly.
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[2] = 2; // uncompressed true colour
    // Sizes are 16-bit, low byte first, so neither side may exceed 65535; a width of 128 is stored
    // as 128, 0.
    bytes[12] = static_cast<std::uint8_t>(picture.width & 0xFF);
    bytes[13] = static_cast<std::uint8_t>(picture.width >> 8);
    bytes[14] = static_cast<std::uint8_t>(picture.height & 0xFF);
    bytes[15] = static_cast<std::uint8_t>(picture.height >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28; // rows top first, 8 alpha bits
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4)
    {
        // TGA keeps its pixels as blue, green, red, alpha, while the picture holds red first.
        bytes.push_back(picture.rgba[i + 2]);
        bytes.push_back(picture.rgba[i + 1]);
        bytes.push_back(picture.rgba[i]);
        bytes.push_back(picture.rgba[i + 3]);
    }
    return bytes;
}

// Stops at the first failure, leaving the files already written in place.
bool WriteLobbyArt(const std::string& baseFolder, std::string& error)
{
    namespace fs = std::filesystem;
    for (const ArtFile& art : MakeLobbyArt())
    {
        const fs::path path = fs::path(baseFolder) / art.file;
        std::error_code failed;
        // Folders that exist already are no error, so the art can be written again over an earlier
        // run.
        fs::create_directories(path.parent_path(), failed);
        if (failed)
        {
            error = path.parent_path().string() + ": " + failed.message();
            return false;
        }
        // Any name without the .tga ending is written as PNG.
        if (!EndsWith(art.file, ".tga"))
        {
            if (!Ttr2::WritePng(path.string(), art.picture, error))
                return false;
            continue;
        }
        const std::vector<std::uint8_t> bytes = EncodeTga(art.picture);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Also catches a failed open, after which the write does nothing.
        if (!out)
        {
            error = path.string() + ": cannot be written";
            return false;
        }
    }
    return true;
}

} // namespace Keystone::MenuArt
