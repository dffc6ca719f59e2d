/*
 * Turns a ScreenFile into the line-based text that the screen reader parses, and stores it on
 * disk. WriteScreenFile builds the whole text through WriteScreenText, which runs one Writer, and
 * only then opens the target. The Writer emits header, tiles, frame rate, table sizes, symbols and
 * timelines in the order the reader expects, so a change of order or width on one side needs the
 * same change on the other. Values that do not fit their fields stop the writing, and the first
 * problem comes back with the place where it was found. Where the reader converts a value, the
 * Writer applies the inverse.
 */
#include "ui/screenfile/ScreenFile.h"

#include "ui/screenfile/detail/ScreenLines.h"

#include <cmath>
#include <fstream>

namespace Keystone::LatticeFramework
{

namespace
{

using Detail::ScreenLineWriter;

// Good for one Write: lines gather in m_Lines and are moved out at the end. The file and the error
// string are held by reference and must outlive it.
class Writer
{
public:
    Writer(const ScreenFile& file, std::string& error) : m_File(file), m_Error(error) {}

    bool Write(std::string& text);

private:
    // Keeps only the first problem and returns false so that callers can pass it straight up. The
    // place is built on the way down, as in "symbol 3 child 2: index 40000 does not fit the file's
    // 16-bit field".
    bool Fail(const std::string& where, const std::string& what)
    {
        if (m_Error.empty())
            m_Error = where + ": " + what;
        return false;
    }
    // Checked before it is written, because a line break inside a text would shift every field
    // after it by a line. The message quotes at most 40 characters.
    bool Text(const std::string& text, const std::string& where)
    {
        std::string problem = Detail::ScreenTextProblem(text);
        if (!problem.empty())
            return Fail(where, "text \"" + text.substr(0, 40) + "\" " + problem);
        m_Lines.Text(text);
        return true;
    }
    // A 16-bit index field; none is written as -1.
    bool Index(std::int32_t index, const std::string& where)
    {
        if (index < -1 || index > 32767)
            return Fail(where, "index " + std::to_string(index) + " does not fit the file's 16-bit field");
        m_Lines.S16(static_cast<std::int16_t>(index));
        return true;
    }
    // Only checks; the caller writes the number afterwards. The limit must match the width of that
    // field, since the cast there would wrap silently: 127 for a signed byte, 32767 for a signed
    // and 65535 for an unsigned 16-bit number.
    bool Count(std::size_t count, std::size_t limit, const std::string& where)
    {
        if (count > limit)
            return Fail(where, std::to_string(count) + " entries, more than the file can count (" +
                                   std::to_string(limit) + ")");
        return true;
    }
    void Transform(const ScreenTransform& t);
    void Bounds(const ScreenRect& r);
    bool Children(const std::vector<ScreenChild>& children, const std::string& where);
    bool TextFields(const ScreenText& text, const std::string& where);
    bool Symbol(const ScreenSymbol& symbol, const std::string& where);
    bool Timeline(const ScreenTimeline& timeline, const std::string& where);

    const ScreenFile& m_File;
    std::string& m_Error;
    ScreenLineWriter m_Lines;
};

// Field for field the counterpart of Reader::ReadKeyTransform.
void Writer::Transform(const ScreenTransform& t)
{
    m_Lines.Fixed(t.positionX);
    m_Lines.Fixed(t.positionY);
    m_Lines.Fixed(t.scaleX);
    m_Lines.Fixed(t.scaleY);
    m_Lines.Fixed(t.rotation);
    // The reader turns the offset by minus the rotation; turn it by plus the rotation here so
    // that it comes back as it is in the record. The angle is the one the reader will use: the
    // rotation as the file holds it, in single precision.
    float rotation = static_cast<float>(std::nearbyint(static_cast<double>(t.rotation) * 4096.0) / 4096.0);
    // The degrees are turned into radians in single precision, as the reader does it, and only
    // then widened. A rotation of 33.3 is held in the file as 136397 / 4096, about 33.30005, and
    // it is that angle which counts.
    double r = static_cast<double>(rotation * 0.017453292f);
    double c = std::cos(r);
    double s = std::sin(r);
    // With a rotation of 90 and an offset of (0, -10), c is about 0 and s is 1, so (10, 0) is
    // written; the reader turns that back into (0, -10).
    m_Lines.Fixed(t.offsetX * c - t.offsetY * s);
    m_Lines.Fixed(t.offsetX * s + t.offsetY * c);
    m_Lines.Byte(t.red);
    m_Lines.Byte(t.green);
    m_Lines.Byte(t.blue);
    m_Lines.Byte(t.alpha);
}

void Writer::Bounds(const ScreenRect& r)
{
    m_Lines.Fixed(r.x);
    m_Lines.Fixed(r.y);
    // The file wants the right and bottom edges. The sum is made in double precision, so it is
    // rounded only once, when Fixed scales it.
    m_Lines.Fixed(static_cast<double>(r.x) + r.width);
    m_Lines.Fixed(static_cast<double>(r.y) + r.height);
}

bool Writer::Children(const std::vector<ScreenChild>& children, const std::string& where)
{
    if (!Count(children.size(), 32767, where + " children"))
        return false;
    m_Lines.S16(static_cast<std::int16_t>(children.size()));
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        std::string at = where + " child " + std::to_string(i);
        if (!Text(children[i].name, at))
            return false;
        // A negative kind is stored as its unsigned byte, so -1 becomes 255.
        m_Lines.Byte(static_cast<std::uint8_t>(children[i].kind));
        if (!Index(children[i].symbol, at))
            return false;
    }
    return true;
}

bool Writer::TextFields(const ScreenText& text, const std::string& where)
{
    if (!Text(text.text, where))
        return false;
    m_Lines.Fixed(text.box.x);
    m_Lines.Fixed(text.box.y);
    m_Lines.Fixed(text.box.width);
    m_Lines.Fixed(text.box.height);
    m_Lines.Fixed(text.textScaleX);
    m_Lines.Fixed(text.textScaleY);
    if (!Text(text.face, where + " face"))
        return false;
    m_Lines.S16(text.size);
    m_Lines.S16(text.alignment);
    m_Lines.U32(text.colour);
    m_Lines.Fixed(text.spare);
    // Stands for the number that the reader reads and drops; without it the fields that follow
    // would be out of step.
    m_Lines.S32(0);
    return true;
}

// Writes the type byte and then the body that the reader expects for that type. Text already
// gathered when a field is refused is not handed out, since Write then returns before it sets its
// result.
bool Writer::Symbol(const ScreenSymbol& symbol, const std::string& where)
{
    switch (symbol.type)
    {
        case SCREEN_SYMBOL_CONTAINER:
            m_Lines.Byte(SCREEN_SYMBOL_CONTAINER);
            // The number of states is a signed byte in the file, hence 127.
            if (!Children(symbol.children, where) || !Count(symbol.states.size(), 127, where + " states"))
                return false;
            m_Lines.U32(symbol.boundsMask);
            m_Lines.Byte(static_cast<std::uint8_t>(symbol.states.size()));
            for (std::size_t i = 0; i < symbol.states.size(); ++i)
            {
                const ScreenContainerState& state = symbol.states[i];
                std::string at = where + " state " + std::to_string(i);
                if (!Text(state.name, at))
                    return false;
                Transform(state.transform);
                if (!Index(state.timeline, at))
                    return false;
                // Bounds are written only where the mask has a bit. For the other states the
                // reader repeats the rectangle of the state before, so a differing rectangle in
                // such a state does not reach the file.
                if (symbol.boundsMask >> (i % 32) & 1u)
                    Bounds(state.bounds);
            }
            return true;
        case SCREEN_SYMBOL_BUTTON:
            m_Lines.Byte(SCREEN_SYMBOL_BUTTON);
            // The flags alone decide what follows. Content in a state whose bits are clear is left
            // out, so whoever fills a state has to set its bits too.
            m_Lines.U32(symbol.buttonFlags);
            for (std::uint32_t k = 0; k < 5; ++k)
            {
                const ScreenButtonState& state = symbol.buttonStates[k];
                if (symbol.buttonFlags >> (2 * k) & 1u)
                {
                    Transform(state.transform);
                    if (!Index(state.timeline, where + " state " + std::to_string(k)))
                        return false;
                }
                if (symbol.buttonFlags >> (2 * k + 1) & 1u)
                    Bounds(state.bounds);
            }
            return true;
        case SCREEN_SYMBOL_LABEL:
            m_Lines.Byte(SCREEN_SYMBOL_LABEL);
            return TextFields(symbol.text, where);
        case SCREEN_SYMBOL_SLIDER:
            m_Lines.Byte(SCREEN_SYMBOL_SLIDER);
            if (!Children(symbol.children, where) || !Index(symbol.timeline, where))
                return false;
            Bounds(symbol.bounds);
            return true;
        case SCREEN_SYMBOL_TEXTBOX:
            m_Lines.Byte(SCREEN_SYMBOL_TEXTBOX);
            Bounds(symbol.bounds);
            if (!Index(symbol.timeline, where))
                return false;
            Transform(symbol.transform);
            return TextFields(symbol.text, where);
        case SCREEN_SYMBOL_SWITCH:
            m_Lines.Byte(SCREEN_SYMBOL_SWITCH);
            if (!Count(symbol.switchSymbols.size(), 32767, where + " children"))
                return false;
            m_Lines.S16(static_cast<std::int16_t>(symbol.switchSymbols.size()));
            for (std::int32_t target : symbol.switchSymbols)
                if (!Index(target, where))
                    return false;
            return true;
        // An empty slot is still written, as its type byte alone, because the other records refer
        // to symbols by position.
        default:
            m_Lines.Byte(SCREEN_SYMBOL_EMPTY);
            return true;
    }
}

bool Writer::Timeline(const ScreenTimeline& timeline, const std::string& where)
{
    Bounds(timeline.bounds);
    m_Lines.Byte(timeline.loop ? 1 : 0);
    if (!Count(timeline.layers.size(), 32767, where + " layers"))
        return false;
    m_Lines.S16(static_cast<std::int16_t>(timeline.layers.size()));
    for (std::size_t l = 0; l < timeline.layers.size(); ++l)
    {
        const ScreenLayer& layer = timeline.layers[l];
        std::string at = where + " layer " + std::to_string(l);
        if (!Text(layer.name, at) || !Count(layer.keys.size(), 32767, at + " keys"))
            return false;
        // Only the count is stored; the reader derives hasKeys from it.
        m_Lines.S16(static_cast<std::int16_t>(layer.keys.size()));
        for (std::size_t k = 0; k < layer.keys.size(); ++k)
        {
            const ScreenKey& key = layer.keys[k];
            std::string keyAt = at + " key " + std::to_string(k);
            // The reader refuses the whole file over a negative frame, so it is stopped here.
            if (key.frame < 0)
                return Fail(keyAt, "negative frame");
            // The key's time in milliseconds is not written, as the reader computes it again from
            // this frame and the frame rate. An edited timeMs without a matching frame is
            // therefore lost.
            m_Lines.S16(key.frame);
            m_Lines.Byte(static_cast<std::uint8_t>(key.easing));
            m_Lines.Byte(static_cast<std::uint8_t>(key.targetKind));
            // Has to agree with the reader, which expects a target exactly when the kind is above
            // zero.
            if (!key.HasTarget())
                continue;
            if (!Index(key.target, keyAt) || !Text(key.instanceName, keyAt))
                return false;
            Transform(key.transform);
        }
    }
    return true;
}

bool Writer::Write(std::string& text)
{
    for (std::uint8_t b : m_File.header)
        m_Lines.Byte(b);
    // All three limits are checked before the first count is written, so the casts to 16 bits
    // below cannot wrap.
    if (!Count(m_File.tiles.size(), 65535, "tiles") || !Count(m_File.timelines.size(), 65535, "timelines") ||
        !Count(m_File.symbols.size(), 65535, "symbols"))
        return false;
    m_Lines.U16(static_cast<std::uint16_t>(m_File.tiles.size()));
    for (std::size_t i = 0; i < m_File.tiles.size(); ++i)
    {
        const ScreenTile& tile = m_File.tiles[i];
        // The order of the fields is the one in which the reader fills a tile. A value of -3 is
        // written as -3.5, which the reader brings to -3.0 and truncates to -3; written as -3 it
        // would come back as -2.
        for (std::int32_t value : {tile.u, tile.v, tile.width, tile.height, tile.pivotX, tile.pivotY})
        {
            // 20.12 fixed point holds whole numbers up to 2^19.
            if (value < -524287 || value > 524287)
                return Fail("tile " + std::to_string(i),
                            std::to_string(value) + " pixels is outside the file's range");
            // The reader adds 0.5 and truncates toward zero, which takes a negative whole
            // number one step up: those are written half a pixel lower.
            m_Lines.Fixed(value < 0 ? value - 0.5 : value);
        }
    }
    // Stricter than the reader, which minds the rate only once it meets a key.
    if (m_File.frameRate <= 0)
        return Fail("frame rate", std::to_string(m_File.frameRate) + " is not positive");
    m_Lines.S16(m_File.frameRate);
    m_Lines.U16(static_cast<std::uint16_t>(m_File.timelines.size()));
    m_Lines.U16(static_cast<std::uint16_t>(m_File.symbols.size()));
    // Symbols go before timelines, the reverse of the order of their two counts.
    for (std::size_t i = 0; i < m_File.symbols.size(); ++i)
        if (!Symbol(m_File.symbols[i], "symbol " + std::to_string(i)))
            return false;
    for (std::size_t i = 0; i < m_File.timelines.size(); ++i)
        if (!Timeline(m_File.timelines[i], "timeline " + std::to_string(i)))
            return false;
    // Reached only when everything fitted, so after a refusal the caller's text is unchanged.
    text = std::move(m_Lines.Result());
    return true;
}

} // namespace

bool WriteScreenText(const ScreenFile& file, std::string& text, std::string& error)
{
    // Needed because Fail keeps a message that is already there; one left from an earlier call
    // would hide the new one.
    error.clear();
    Writer writer(file, error);
    return writer.Write(text);
}

bool WriteScreenFile(const ScreenFile& file, const std::string& path, std::string& error)
{
    std::string text;
    // The text is complete before the file is opened, so a ScreenFile that is refused leaves an
    // existing file on disk as it was. Opening it afterwards truncates it, and a failed write does
    // not bring the old content back.
    if (!WriteScreenText(file, text, error))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the stream is tested only afterwards; a full disk may show up
    // no earlier. A failed open is caught by the same test, because its error state stays set.
    out.close();
    if (!out)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace Keystone::LatticeFramework
