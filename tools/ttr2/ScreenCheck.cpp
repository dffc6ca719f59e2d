/*
 * Checks a screen file's text by running it through the engine's reader and then through a
 * Checker, gathering the faults as a list of findings. When the reader refuses the text, its
 * messages are the whole result. Otherwise the contract is compared with the symbols first,
 * because it can mark more slots as pages, and the general rules then run over the symbols, the
 * pages and the timelines. The checks carry on after a fault, so one run reports as many as it
 * can.
 */
#include "tools/ttr2/ScreenCheck.h"

#include "ui/screenfile/ScreenFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Keystone::Ttr2
{

namespace
{

using namespace LatticeFramework;
using Json = nlohmann::json;

// Indexed by the symbol type's number, so the order must follow the enum. The blank entries only
// fill numbers that TypeName does not look up.
const char* const kTypeNames[] = {"empty", "",       "",        "container", "button",
                                  "label", "slider", "textbox", "switch"};

// A type outside container to switch reads as "empty", which also keeps the table index in range.
const char* TypeName(ScreenSymbolType type)
{
    return type >= SCREEN_SYMBOL_CONTAINER && type <= SCREEN_SYMBOL_SWITCH ? kTypeNames[type] : kTypeNames[0];
}

// Holds references only, so the file and the findings list must outlive it. Both passes append to
// the same list.
class Checker
{
public:
    Checker(const ScreenFile& file, std::vector<Finding>& findings) : m_File(file), m_Findings(findings) {}

    void Rules(const std::set<std::int32_t>& pages);
    void Contract(const Json& contract, std::set<std::int32_t>& pages);

private:
    void Error(const std::string& text) { m_Findings.push_back({true, text}); }
    void Warning(const std::string& text) { m_Findings.push_back({false, text}); }
    void CheckText(const std::string& text, const std::string& where)
    {
        // The length is counted in bytes, so a UTF-8 letter beyond ASCII takes two or more of the
        // limit.
        if (text.size() > kScreenMaxLine)
            Error(where + ": text longer than " + std::to_string(kScreenMaxLine) + " characters");
        if (text.find_first_of("\r\n") != std::string::npos)
            Error(where + ": text holds a line break");
    }
    const ScreenSymbol* SymbolAt(std::int32_t slot) const
    {
        // Negative slots, such as a reference to nothing, give null just like slots past the end;
        // callers test for it.
        if (slot < 0 || static_cast<std::size_t>(slot) >= m_File.symbols.size())
            return nullptr;
        return &m_File.symbols[static_cast<std::size_t>(slot)];
    }

    const ScreenFile& m_File;
    std::vector<Finding>& m_Findings;
};

void Checker::Rules(const std::set<std::int32_t>& pages)
{
    // Kept in order of first appearance because the warning below quotes faces[0]. Only labels add
    // to it, not text boxes.
    std::vector<std::string> faces;
    for (std::size_t i = 0; i < m_File.symbols.size(); ++i)
    {
        const ScreenSymbol& s = m_File.symbols[i];
        std::string where = "symbol " + std::to_string(i);
        for (const ScreenChild& c : s.children)
            CheckText(c.name, where + " child");
        for (const ScreenContainerState& st : s.states)
            CheckText(st.name, where + " state");
        // Bit 0 of buttonFlags says that state 0 carries a transform and timeline. The flag alone
        // is not enough, as the timeline may still be none.
        if (s.type == SCREEN_SYMBOL_BUTTON && (!(s.buttonFlags & 1u) || s.buttonStates[0].timeline < 0))
            Error(where + ": button without a state-0 timeline");
        if (s.type == SCREEN_SYMBOL_LABEL || s.type == SCREEN_SYMBOL_TEXTBOX)
        {
            CheckText(s.text.text, where);
            CheckText(s.text.face, where + " face");
        }
        if (s.type == SCREEN_SYMBOL_LABEL &&
            std::find(faces.begin(), faces.end(), s.text.face) == faces.end())
            faces.push_back(s.text.face);
    }
    for (std::int32_t slot : pages)
    {
        std::string where = "page " + std::to_string(slot);
        const ScreenSymbol* page = SymbolAt(slot);
        if (!page || page->type != SCREEN_SYMBOL_CONTAINER)
        {
            Error(where + ": not a container");
            continue;
        }
        std::size_t timed = 0;
        // Counts the states that have a timeline. Timelines 5, none, 6, 7 give three and pass
        // here, so states 0 and 2 are looked at one by one below.
        for (const ScreenContainerState& st : page->states)
            timed += st.timeline >= 0;
        if (page->states.size() < 3 || timed < 3)
        {
            Error(where + ": a page needs at least 3 states with timelines (opening, idle, closing)");
            continue;
        }
        // Opening (0) and closing (2) have to come to an end; the idle state 1 between them may
        // loop.
        for (std::size_t state : {0u, 2u})
        {
            std::int32_t t = page->states[state].timeline;
            // The negative test comes first, so a state without a timeline is reported and never
            // used as an index.
            if (t < 0 || m_File.timelines[static_cast<std::size_t>(t)].loop)
                Error(where + ": state " + std::to_string(state) +
                      " must play a timeline that ends (no loop)");
        }
    }
    for (std::size_t t = 0; t < m_File.timelines.size(); ++t)
        for (const ScreenLayer& layer : m_File.timelines[t].layers)
        {
            CheckText(layer.name, "timeline " + std::to_string(t) + " layer");
            for (const ScreenKey& key : layer.keys)
                CheckText(key.instanceName, "timeline " + std::to_string(t) + " key");
        }
    // More than two faces is only a warning, so it does not make HasErrors true.
    if (faces.size() > 2)
        Warning(std::to_string(faces.size()) +
                " label faces; the front end has two menu faces (face 0 is \"" + faces[0] +
                "\", the first seen)");
}

void Checker::Contract(const Json& contract, std::set<std::int32_t>& pages)
{
    // Presence is tested before the lookup because operator[] on a const JSON object needs the key
    // to exist.
    if (!contract.is_object() || !contract.contains("symbols") || !contract["symbols"].is_array())
    {
        Error("contract: expected {\"symbols\": [...]}");
        return;
    }
    for (const Json& entry : contract["symbols"])
    {
        if (!entry.is_object() || !entry.contains("slot") || !entry["slot"].is_number_integer())
        {
            Error("contract: every entry names its \"slot\"");
            continue;
        }
        std::int32_t slot = entry["slot"].get<std::int32_t>();
        std::string where = "contract slot " + std::to_string(slot);
        const ScreenSymbol* symbol = SymbolAt(slot);
        std::string wanted = entry.value("type", std::string());
        // An empty slot counts as missing. The entry is dropped here, since there are no children
        // to compare.
        if (!symbol || symbol->type == SCREEN_SYMBOL_EMPTY)
        {
            Error(where + ": no symbol there");
            continue;
        }
        // A wrong type does not end the entry: its children are still compared, so both faults
        // show in one run.
        if (!wanted.empty() && wanted != TypeName(symbol->type))
            Error(where + ": a " + TypeName(symbol->type) + ", not a " + wanted);
        // Marked whatever the symbol's type is; Rules then reports a page that is not a container.
        if (entry.value("page", false))
            pages.insert(slot);
        // The names the front end finds among the symbol's children, with their types.
        std::vector<std::pair<std::string, std::int32_t>> children;
        for (const ScreenChild& c : symbol->children)
            children.emplace_back(c.name, c.symbol);
        // A switch stores bare slots without names, so names are made by position: slots 7 and 9
        // become "button0" and "button1".
        for (std::size_t i = 0; i < symbol->switchSymbols.size(); ++i)
            children.emplace_back("button" + std::to_string(i), symbol->switchSymbols[i]);
        for (const Json& c : entry.value("children", Json::array()))
        {
            // An expected child is either a plain name or an object with "name" and "type"; a
            // plain name leaves the type unchecked.
            std::string name = c.is_string() ? c.get<std::string>() : c.value("name", std::string());
            std::string type = c.is_object() ? c.value("type", std::string()) : std::string();
            auto found = std::find_if(children.begin(), children.end(),
                                      [&](const auto& p) { return p.first == name; });
            if (found == children.end())
            {
                Error(where + ": no child named \"" + name + "\"");
                continue;
            }
            const ScreenSymbol* child = SymbolAt(found->second);
            // A child whose slot lies outside the file counts as "empty", so it fails any other
            // type asked for.
            std::string has = child ? TypeName(child->type) : "empty";
            if (!type.empty() && type != has)
                Error(where + ": child \"" + name + "\" is a " + has + ", not a " + type);
        }
    }
}

} // namespace

std::vector<Finding> CheckScreenText(const std::string& text, std::set<std::int32_t> pages,
                                     const Json* contract)
{
    std::vector<Finding> findings;
    ScreenFile file;
    ScreenReadNotes notes;
    bool read = ReadScreenText(text, "screen", file, &notes);
    // What the reader merely warns about is an error here. Warnings are added before the result is
    // tested, so they also appear when the read fails.
    for (const std::string& warning : notes.warnings)
        findings.push_back({true, "reader: " + warning});
    if (!read)
    {
        findings.push_back({true, "reader: " + notes.error});
        return findings;
    }
    Checker checker(file, findings);
    // Must run before Rules, as it adds the contract's pages to this function's own copy of the
    // set.
    if (contract)
        checker.Contract(*contract, pages);
    checker.Rules(pages);
    return findings;
}

bool HasErrors(const std::vector<Finding>& findings)
{
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
}

} // namespace Keystone::Ttr2
