/*
 * Gives scripts access to C++ members and functions by name, through a process-wide registry of
 * class records. Declaring a class files its attributes and functions under its key while the
 * registry is open; sealing the class then builds its name maps, and closing the registry fixes
 * the class list and computes which class is a kind of which. From then on, a read or write finds
 * the attribute through the object's class index and converts between an SValue and the bytes at
 * the attribute's offset, while a call finds the function and runs its thunk. Lookups by name find
 * nothing in a class that is not yet sealed.
 */
#include "engine/kernel/Scriptable.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>

#include "engine/kernel/DebugOutput.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"

namespace Keystone
{

namespace
{

// The position of a word is its ValueType code: GetValueTypeName indexes by the code, and
// TypeFromName casts the position of a matching word back to a type. The order must therefore
// follow the enumeration.
const char* const kValueTypeNames[kValueTypeNameCount] = {
    "void",    "int",     "bool",    "float",      "string", "enum",  "object",
    "vector2", "vector3", "vector4", "quaternion", "color",  "struct"};

// Everything declared for one class key. The unique_ptr lists own the entries, while the tables
// and maps hold plain pointers to them, so an entry must leave the tables no later than it leaves
// its owner. AddEntry appends to list and table together, which keeps equal positions on the same
// entry; HideAttribute depends on that.
struct ClassRecord
{
    std::string key;
    std::vector<std::unique_ptr<Scriptable::Attribute>> attributes;
    std::vector<std::unique_ptr<Scriptable::Function>> functions;
    Scriptable::AttributeTable attributeTable;
    Scriptable::FunctionTable functionTable;
    // Filled by BuildNameMaps and not before. When a name is declared twice, the later declaration
    // replaces the earlier one here, though both stay in attributeTable.
    Scriptable::AttributeMap attributeNames;
    Scriptable::FunctionMap functionNames;
    // Per entry of attributeTable, the attribute its name reaches (the last of that name).
    Scriptable::AttributeTable namedAttributeTable;
    bool sealed = false; // tables complete and name maps built
};

// A class index is a position in classes. Records are only appended, until the reset for tests
// clears them all, so indexes and record addresses held by others stay valid in between.
struct Registry
{
    // Looked up by the key's text as it comes (a class name), without a string made of it.
    std::map<std::string, int32_t, std::less<>> indexByKey;
    std::deque<ClassRecord> classes; // a deque keeps records in place as classes are added
    // Maps an attribute's serial to the attribute, filled as each class is sealed. Shadowed
    // attributes of a repeated name are in it too, since each has its own serial.
    std::unordered_map<uint32_t, const Scriptable::Attribute*> attributeIds;
    // While true, keys and entries can be added and classes sealed. CloseRegistration clears it,
    // and only the reset for tests sets it again.
    bool open = true;
    // Square, row by row, with one byte for each pair of class indexes: 255 where the row class is
    // a kind of the column class, otherwise 0.
    std::vector<uint8_t> matrix;
    int32_t matrixSize = 0;
    bool hasMatrix = false;
    Scriptable::ClassExposureHook exposureHook = nullptr;
    // Addresses of class indexes cached outside the registry. The reset for tests writes -1
    // through each of them, so the variables must live as long as the registry is in use.
    std::vector<int32_t*> classIndexSlots;
};

// Created at the first call, so static initializers of other source files can register before this
// file's globals are set up. It is not destroyed at exit, so destructors that run late can still
// reach it.
Registry& GetRegistry()
{
    static Registry* registry = new Registry(); // lives until the process ends
    return *registry;
}

// Starts at 1, which leaves 0 free to mean no serial. Attributes, functions and objects all draw
// from this one counter.
std::atomic<uint32_t> g_SerialCounter{1};

// Null for an index outside the deque, including the -1 that GetClassIndex and LookupClassIndex
// return, so callers can pass their result on without checking it first.
ClassRecord* RecordOf(int32_t index)
{
    Registry& registry = GetRegistry();
    if (index < 0 || index >= static_cast<int32_t>(registry.classes.size()))
        return nullptr;
    return &registry.classes[static_cast<std::size_t>(index)];
}

// The answer for a class index without a record.
template <class T>
const T& Empty()
{
    // One shared instance for each type, so the reference handed out outlives the call. For
    // Attribute, the first use also takes a serial, because its default constructor draws one.
    static const T empty;
    return empty;
}

// One of the class's tables or maps; empty for an index without a record.
template <class M>
const M& RecordPart(int32_t classIndex, M ClassRecord::*part)
{
    const ClassRecord* record = RecordOf(classIndex);
    return record ? record->*part : Empty<M>();
}

// Views raw slot memory as a V without any check. The address must hold a live object of that
// type, which is why each caller first switches on the declared ValueType.
template <class V>
V& At(void* address)
{
    return *static_cast<V*>(address);
}

template <class V>
const V& At(const void* address)
{
    return *static_cast<const V*>(address);
}

} // namespace

const char* GetValueTypeName(int32_t type)
{
    // A code outside the table gives an empty string and not null, so the result can go straight
    // into a %s format.
    if (type < 0 || type >= kValueTypeNameCount)
        return "";
    return kValueTypeNames[type];
}

// ---------------------------------------------------------------------------------------
// IAligned

void* IAligned::operator new(std::size_t size)
{
    return ::operator new(size, std::align_val_t(16));
}

// The alignment must be the one passed to operator new above; releasing this memory through the
// plain operator delete would be undefined behavior.
void IAligned::operator delete(void* memory) noexcept
{
    ::operator delete(memory, std::align_val_t(16));
}

// ---------------------------------------------------------------------------------------
// Attribute

Scriptable::Attribute::Attribute() : serial(NextSerial()) {}

// The element size follows from the type. It is 0 for types without a slot in an object, such as
// void or color, and GetValue, SetValue and CopyElement then leave memory alone. Such an attribute
// can still act through its setter, since Write does not look at the size.
Scriptable::Attribute::Attribute(ValueType valueType, const char* attributeName, std::ptrdiff_t memberOffset,
                                 uint32_t elementCount, Setter setterFunction)
    : serial(NextSerial()), name(attributeName ? attributeName : ""), offset(memberOffset),
      elementSize(GetTypeSize(valueType)), count(elementCount), type(valueType),
      setter(std::move(setterFunction))
{
}

// The cast to char* makes the offset count bytes from the Scriptable part of the object. For a
// float attribute at offset 32, element 2 lies at 32 + 4 * 2 = 40. The index is not checked here;
// the callers compare it with count first.
void* Scriptable::Attribute::ElementAddress(Scriptable* object, uint32_t index) const
{
    return reinterpret_cast<char*>(object) + offset + std::ptrdiff_t(elementSize) * index;
}

const void* Scriptable::Attribute::ElementAddress(const Scriptable* object, uint32_t index) const
{
    return reinterpret_cast<const char*>(object) + offset + std::ptrdiff_t(elementSize) * index;
}

// Gives a void value for a null object, an index past the last element or a type without a slot.
// When readObject is set, it does the reading of an object slot; otherwise ReadSlot takes the
// stored bytes as a Scriptable pointer.
SValue Scriptable::Attribute::GetValue(const Scriptable* object, uint32_t index) const
{
    if (object == nullptr || index >= count || elementSize == 0)
        return SValue();
    const void* p = ElementAddress(object, index);
    if (type == VT_OBJECT && readObject)
        return SValue::FromObject(readObject(p));
    return ReadSlot(type, p);
}

// Stores straight into the slot and bypasses the setter, so a setter can use it to store the value
// without calling itself again. Write is the entry that honors the setter.
void Scriptable::Attribute::SetValue(const SValue& value, Scriptable* object, uint32_t index) const
{
    if (object == nullptr || index >= count || elementSize == 0)
        return;
    void* p = ElementAddress(object, index);
    // An object slot given a value of any other type becomes null; it does not keep its old
    // pointer.
    if (type == VT_OBJECT && writeObject)
        writeObject(p, value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
    else
        WriteSlot(value, type, p);
}

// Copies one element between two objects without building an SValue. The result tells whether the
// copy is settled: false means the caller has to go through GetValue and SetValue. Both objects
// must have the layout the attribute was declared for, since the same offset is applied to each.
// Like SetValue, it does not run the setter.
bool Scriptable::Attribute::CopyElement(const Scriptable* from, Scriptable* to, uint32_t index) const
{
    // With no source, GetValue gives a void value, and what that stores depends on the target's
    // type. That case is left to the caller.
    if (from == nullptr)
        return false;
    if (to == nullptr || index >= count || elementSize == 0)
        return true; // SetValue would store nothing
    const void* source = ElementAddress(from, index);
    void* target = ElementAddress(to, index);
    // Each case stores what ReadSlot's value would have WriteSlot store.
    switch (type)
    {
        case VT_INT:
        case VT_ENUM:
            At<int32_t>(target) = At<int32_t>(source);
            return true;
        case VT_BOOL:
            // Any nonzero byte is stored as 1, as the way through a value would do: a source byte
            // of 7 arrives as 1.
            At<uint8_t>(target) = At<uint8_t>(source) != 0 ? 1 : 0;
            return true;
        case VT_FLOAT:
            At<float>(target) = At<float>(source);
            return true;
        case VT_STRING:
            At<String>(target) = At<String>(source);
            return true;
        case VT_VECTOR2:
            At<Vector2>(target) = At<Vector2>(source);
            return true;
        case VT_VECTOR3:
            At<Vector3>(target) = At<Vector3>(source);
            return true;
        case VT_VECTOR4:
            At<Vector4>(target) = At<Vector4>(source);
            return true;
        case VT_QUATERNION:
            At<Quaternion>(target) = At<Quaternion>(source);
            return true;
        case VT_STRUCT:
            // The read value shares the source's table and the write shares it again; a source
            // without a table reads as a new empty one. Without the value between, no table is
            // made and dropped at each copy (every node's "Locals").
            if (At<StructValue>(source).HasTable())
                At<StructValue>(target) = At<StructValue>(source);
            else
                At<StructValue>(target) = StructValue();
            return true;
        default:
            // Object slots end up here, because reading and writing them may have to go through
            // readObject and writeObject.
            return false;
    }
}

// The pointer must address a live slot of exactly this type. A string comes back as a copy, but a
// struct shares its table with the slot, so members set through the returned value show up in the
// object.
SValue Scriptable::ReadSlot(ValueType type, const void* p)
{
    switch (type)
    {
        case VT_INT:
            return SValue::FromInt(At<int32_t>(p));
        case VT_ENUM:
            return SValue::FromEnum(At<int32_t>(p));
        case VT_BOOL:
            // Read as a byte and compared with 0, since loading a bool whose byte is neither 0 nor
            // 1 would be undefined behavior.
            return SValue::FromBool(At<uint8_t>(p) != 0);
        case VT_FLOAT:
            return SValue::FromFloat(At<float>(p));
        case VT_STRING:
            return SValue::FromString(At<String>(p));
        case VT_OBJECT:
            return SValue::FromObject(At<Scriptable*>(p));
        case VT_VECTOR2:
            return SValue::FromVector2(At<Vector2>(p));
        case VT_VECTOR3:
            return SValue::FromVector3(At<Vector3>(p));
        case VT_VECTOR4:
            return SValue::FromVector4(At<Vector4>(p));
        case VT_QUATERNION:
            return SValue::FromQuaternion(At<Quaternion>(p));
        case VT_STRUCT:
            return SValue::FromStruct(At<StructValue>(p));
        default:
            return SValue();
    }
}

// Stores the value in a slot of the given type, converting where the types differ. There is no
// failure result: what a value that does not fit leaves behind depends on the slot's type, as the
// cases below show.
void Scriptable::WriteSlot(const SValue& value, ValueType type, void* p)
{
    const bool same = value.GetType() == type;
    switch (type)
    {
        case VT_INT:
        case VT_ENUM:
            At<int32_t>(p) = same ? value.AsInt() : value.ToInt();
            break;
        case VT_BOOL:
            At<uint8_t>(p) = value.ToBool() ? 1 : 0;
            break;
        case VT_FLOAT:
            At<float>(p) = same ? value.AsFloat() : value.ToFloat();
            break;
        case VT_STRING:
            // Values other than strings are stored in their display form, which keeps 4
            // significant digits: a float of 3.14159 is stored as "3.142".
            if (const String* text = value.AsString())
                At<String>(p) = *text;
            else
                At<String>(p) = value.ToString();
            break;
        case VT_OBJECT:
            At<Scriptable*>(p) = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
            break;
        case VT_VECTOR2:
            // The vector and quaternion conversions write into the slot itself and do nothing for
            // void, object, color and struct values, so the slot then keeps its old content. The
            // object case above stores null instead.
            value.ToVector2(At<Vector2>(p));
            break;
        case VT_VECTOR3:
            value.ToVector3(At<Vector3>(p));
            break;
        case VT_VECTOR4:
            value.ToVector4(At<Vector4>(p));
            break;
        case VT_QUATERNION:
            value.ToQuaternion(At<Quaternion>(p));
            break;
        case VT_STRUCT:
            // For a struct value the slot now shares the value's table. Any other value replaces
            // the slot's table with a new empty one, so the members reached through this slot are
            // gone.
            At<StructValue>(p) = value.GetStruct();
            break;
        default:
            break;
    }
}

// The write used for access by name. It leaves elementSize unchecked, so that an attribute made of
// a setter alone still works. When there is a setter, it has the whole job: nothing is stored here
// after it returns.
void Scriptable::Attribute::Write(const SValue& value, Scriptable* object, uint32_t index) const
{
    if (object == nullptr || index >= count)
        return;
    if (setter)
    {
        setter(object, value, index);
        return;
    }
    SetValue(value, object, index);
}

// ---------------------------------------------------------------------------------------
// Function

Scriptable::Function::Function(const char* signature, const char* functionName, const char* returnWord,
                               uint32_t declaredCount, Thunk thunkFunction)
    : serial(NextSerial()), name(functionName ? functionName : ""), argumentCount(declaredCount),
      thunk(thunkFunction)
{
    // An unknown or null return word gives VT_NONE, which _AddTypedFunction treats like void.
    returnType = TypeFromName(returnWord);
    if (signature == nullptr)
        signature = "";

    uint32_t commas = 0;
    for (const char* p = signature; *p; ++p)
    {
        if (*p == ',')
            ++commas;
    }
    const bool countFromSignature = argumentCount == kCountFromSignature;
    // A declared count other than 0 or 1 has to agree with the commas: a count of 5 for
    // "(int,float,bool)" becomes 2 + 1 = 3. Counts of 0 and 1 stand as declared, because a list
    // without commas can mean either.
    if (!countFromSignature && argumentCount != 0 && argumentCount != 1 && argumentCount != commas + 1)
        argumentCount = commas + 1;

    // The split below writes terminators into the text, so it needs its own copy. At most 127
    // characters are kept, whereas the commas were counted over the full signature.
    char buffer[128];
    const std::size_t length = strnlen(signature, sizeof(buffer) - 1);
    if (signature[length] != '\0')
        DebugOutputF("Keystone::Scriptable::Function: signature of %s longer than 127 characters\n",
                     name.c_str());
    std::memcpy(buffer, signature, length);
    buffer[length] = '\0';

    // These point into buffer, so they must be turned into types before the constructor returns.
    std::vector<const char*> words;
    char* word = nullptr;
    // Cuts the text at parentheses and commas and drops empty pieces: "(int, float)" gives "int"
    // and " float", and "()" gives none. The leading blank is left for TypeFromName to skip. Text
    // in front of the opening parenthesis would count as a word too, so a signature holds the
    // argument list alone.
    for (char* p = buffer;; ++p)
    {
        const bool separator = *p == '(' || *p == ',' || *p == ')' || *p == '\0';
        if (separator)
        {
            // Has to be noted before the separator is overwritten, or each separator would look
            // like the end of the text.
            const bool end = *p == '\0';
            *p = '\0';
            if (word != nullptr && *word != '\0')
                words.push_back(word);
            word = nullptr;
            if (end)
                break;
        }
        else if (word == nullptr)
        {
            word = p;
        }
    }

    if (countFromSignature)
        argumentCount = static_cast<uint32_t>(words.size());
    // argumentTypes has room for kMaxFunctionArguments entries, so the count is cut to that before
    // the loops below index the array.
    if (argumentCount > kMaxFunctionArguments || words.size() > kMaxFunctionArguments)
    {
        DebugOutputF("Keystone::Scriptable::Function: %s declares more than %u arguments\n", name.c_str(),
                     kMaxFunctionArguments);
        if (argumentCount > kMaxFunctionArguments)
            argumentCount = kMaxFunctionArguments;
    }
    // Entries past the last word stay VT_NONE, which also marks an argument whose type word is
    // missing or unknown.
    for (uint32_t i = 0; i < kMaxFunctionArguments; ++i)
        argumentTypes[i] = VT_NONE;
    for (uint32_t i = 0; i < argumentCount; ++i)
        argumentTypes[i] = i < words.size() ? TypeFromName(words[i]) : VT_NONE;
}

// Runs the call under the declared argument rules. A count from requiredCount to refuseAbove is
// accepted and missing arguments come from the defaults; any other count is refused, logging the
// usage text if there is one.
SValue& Scriptable::Function::CallByRules(Scriptable* object, SValue& result, uint32_t argCount,
                                          const SValue* args) const
{
    if (argCount < requiredCount || argCount > refuseAbove)
    {
        if (!usage.empty())
            KS_LOG_BARE_INFO("%s", usage.c_str());
        // This answer serves calls with too many arguments as well as those with too few, since
        // both reach the same branch.
        if (hasTooFew)
        {
            result = tooFew;
            return result;
        }
        // The generated thunk runs nothing and gives its result type's zero.
        return thunk != nullptr ? thunk(object, result, argCount, args) : result;
    }
    if (thunk == nullptr)
        return result;
    // The missing last arguments are the defaults.
    SValue filled[kMaxFunctionArguments];
    for (uint32_t i = 0; i < argCount; ++i)
        filled[i] = args[i];
    // The defaults cover the last parameters only, so their list starts at parameter
    // requiredCount. With 3 parameters and 1 default, requiredCount is 2, and a call with 2
    // arguments takes defaults[2 - 2], the first entry, for the third.
    for (uint32_t i = argCount; i < argumentCount; ++i)
        filled[i] = defaults[i - requiredCount];
    return thunk(object, result, argumentCount, filled);
}

// ---------------------------------------------------------------------------------------
// Scriptable

Scriptable::Scriptable() : m_Serial(NextSerial()) {}

Scriptable::~Scriptable() = default;

bool Scriptable::IsInstance(const Scriptable* other) const
{
    return other != nullptr;
}

void Scriptable::Declare(const char* key)
{
    // A spare made new again (onInit) declares the class it already is: its record's key
    // answers that without a search of the registry.
    if (key != nullptr && m_ClassIndex >= 0)
    {
        const ClassRecord* record = RecordOf(m_ClassIndex);
        if (record != nullptr && record->key == key)
            return;
    }
    // Looks the key up without adding it. For a null or unknown key the object keeps the class
    // index it had.
    const int32_t index = LookupClassIndex(key);
    if (index >= 0)
        m_ClassIndex = index;
}

// At this level an object has no dynamic attributes: the two finders give one shared empty
// Attribute, reads give a void value and writes are dropped.
bool Scriptable::HasDynamicAttributes() const
{
    return false;
}

const Scriptable::Attribute& Scriptable::GetDynamicAttribute(uint32_t)
{
    return Empty<Attribute>();
}

const Scriptable::Attribute& Scriptable::FindDynamicAttribute(const char*)
{
    return Empty<Attribute>();
}

SValue Scriptable::GetDynamicValue(uint32_t, uint32_t)
{
    return SValue();
}

void Scriptable::SetDynamicValue(uint32_t, const SValue&, uint32_t) {}

void Scriptable::LoadData() {}

void Scriptable::LoadUserXML(IXMLElement*) {}

void Scriptable::SaveUserXML(IXMLElement*) {}

bool Scriptable::IsStoreable() const
{
    return m_Storeable;
}

const char* Scriptable::GetObjectName() const
{
    return "";
}

SValue Scriptable::Get(const char* name, uint32_t index) const
{
    return GetAttribute(this, name, index);
}

// Goes through Attribute::Write, so a declared setter runs. Unknown names are ignored without a
// report.
void Scriptable::Set(const char* name, const SValue& value, uint32_t index)
{
    SetAttribute(value, this, name, index);
}

// Takes an attribute back out of the object's class. It works between the object's Declare, which
// sets the class index, and the sealing of the class; later calls do nothing. Only the first entry
// of the name goes, so a second declaration of the same name stays and becomes the one the name
// reaches.
void Scriptable::HideAttribute(const char* name)
{
    ClassRecord* record = RecordOf(m_ClassIndex);
    if (!GetRegistry().open || record == nullptr || record->sealed || name == nullptr)
        return;
    for (auto it = record->attributes.begin(); it != record->attributes.end(); ++it)
    {
        if ((*it)->name == name)
        {
            // The iterator's position in the owning list is also the position in the table. The
            // table entry goes first, because erasing from the owning list deletes the attribute
            // and invalidates the iterator.
            record->attributeTable.erase(record->attributeTable.begin() + (it - record->attributes.begin()));
            record->attributes.erase(it);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Registry

uint32_t Scriptable::NextSerial()
{
    // Relaxed order is enough, since callers need distinct numbers and no other memory is
    // published through the counter.
    return g_SerialCounter.fetch_add(1, std::memory_order_relaxed);
}

uint32_t Scriptable::PeekNextSerial()
{
    // Only a snapshot: another thread may take this number before the caller acts on it.
    return g_SerialCounter.load(std::memory_order_relaxed);
}

// Finds the key's index and, while the registry is open, adds an empty record for a new key.
// Returns -1 for a null key, or for an unknown key once the registry is closed. Use
// LookupClassIndex where a mere question must not create a class.
int32_t Scriptable::GetClassIndex(const char* key)
{
    if (key == nullptr)
        return -1;
    Registry& registry = GetRegistry();
    auto found = registry.indexByKey.find(std::string_view(key));
    if (found != registry.indexByKey.end())
        return found->second;
    if (!registry.open)
        return -1;
    // Taken before the record is appended, so that the number equals the new record's position.
    const auto index = static_cast<int32_t>(registry.classes.size());
    registry.indexByKey.emplace(key, index);
    registry.classes.emplace_back();
    registry.classes.back().key = key;
    return index;
}

int32_t Scriptable::LookupClassIndex(const char* key)
{
    if (key == nullptr)
        return -1;
    Registry& registry = GetRegistry();
    auto found = registry.indexByKey.find(std::string_view(key));
    return found == registry.indexByKey.end() ? -1 : found->second;
}

// The text belongs to the record, whose key does not change after it is added, so the pointer
// holds until the registry is reset. Null for an index without a record.
const char* Scriptable::GetClassKey(int32_t index)
{
    const ClassRecord* record = RecordOf(index);
    return record ? record->key.c_str() : nullptr;
}

int32_t Scriptable::GetClassCount()
{
    return static_cast<int32_t>(GetRegistry().classes.size());
}

bool Scriptable::_IsClassOpenForDeclaration(int32_t classIndex)
{
    const ClassRecord* record = RecordOf(classIndex);
    return GetRegistry().open && record != nullptr && !record->sealed;
}

void Scriptable::ReportMismatchedMember(const char* key, const char* name, ValueType type)
{
    DebugOutputF("Keystone::Scriptable::Declare: %s.%s cannot hold a value of type %s\n", key, name,
                 GetValueTypeName(type));
}

namespace
{

// Files the entry in the table and the owning list of the key's class while it is open.
template <class E>
void AddEntry(const char* key, E* entry, std::vector<std::unique_ptr<E>> ClassRecord::*owners,
              std::vector<const E*> ClassRecord::*table)
{
    // Takes ownership before any check, so an entry refused by a closed registry or a sealed class
    // is deleted on return. Callers must not use their pointer afterwards.
    std::unique_ptr<E> owned(entry);
    if (!GetRegistry().open || entry == nullptr)
        return;
    // An unknown key gets its record here; a null key gives -1 and so no record.
    ClassRecord* record = RecordOf(Scriptable::GetClassIndex(key));
    if (record == nullptr || record->sealed)
        return;
    (record->*table).push_back(owned.get());
    (record->*owners).push_back(std::move(owned));
}

} // namespace

void Scriptable::_AddAttribute(const char* key, Attribute* attribute)
{
    AddEntry(key, attribute, &ClassRecord::attributes, &ClassRecord::attributeTable);
}

void Scriptable::_AddFunction(const char* key, Function* function)
{
    AddEntry(key, function, &ClassRecord::functions, &ClassRecord::functionTable);
}

namespace
{

// Whether a declared word's type takes a C++ value of the deduced type (VT_NONE: any value).
bool WordTakes(ValueType declared, ValueType deduced)
{
    // Int and enum stand for each other because both are carried as an int32_t. Other pairs, such
    // as int and float, do not match.
    const auto integer = [](ValueType type) { return type == VT_INT || type == VT_ENUM; };
    return deduced == VT_NONE || declared == deduced || (integer(declared) && integer(deduced));
}

const char* DeducedTypeName(ValueType type)
{
    return type == VT_NONE ? "any" : GetValueTypeName(type);
}

// A declared default as a value of its parameter's type (VT_NONE: any value, kept as given).
// Numbers and bools convert among themselves; other types only to themselves, and an object
// parameter takes null. False when the default does not fit.
bool ConvertDefault(const SValue& value, ValueType type, SValue& out)
{
    const auto numeric = [](ValueType t)
    { return t == VT_INT || t == VT_ENUM || t == VT_BOOL || t == VT_FLOAT; };
    const ValueType from = value.GetType();
    if (type == VT_NONE || from == type)
    {
        out = value;
        return true;
    }
    // Text is refused for a number even though SValue could convert it, because a word without a
    // number would turn into 0 with no report. A default of 2 for a float parameter passes and
    // becomes 2.0.
    if (!numeric(type) || !numeric(from))
        return false;
    switch (type)
    {
        case VT_INT:
            out = SValue::FromInt(value.ToInt());
            break;
        case VT_ENUM:
            out = SValue::FromEnum(value.ToInt());
            break;
        case VT_BOOL:
            out = SValue::FromBool(value.ToBool());
            break;
        default:
            out = SValue::FromFloat(value.ToFloat());
            break;
    }
    return true;
}

} // namespace

// Registers a function after comparing its written signature with the types deduced from the C++
// callee. The first mismatch found is kept in fault and stops the checks after it; it is then
// logged and thrown as std::logic_error, and nothing is registered.
void Scriptable::_AddTypedFunction(const char* key, const char* name, const char* signature,
                                   const char* returnWord, Thunk thunk, ValueType resultType,
                                   const ValueType* argumentTypes, uint32_t argumentCount,
                                   const ArgumentRules* rules, bool refuseExtra)
{
    // The count is taken from the signature's words, so that it can be held against the callee's
    // own count.
    auto function = std::make_unique<Function>(signature, name, returnWord, Function::kCountFromSignature, thunk);
    const char* shown = signature ? signature : "";
    std::string fault;
    if (function->argumentCount != argumentCount)
        fault = Format("the signature %s has %u arguments, the C++ callee %u", shown, function->argumentCount,
                       argumentCount);
    // Runs only if the counts agree. As the constructor limits its count to kMaxFunctionArguments,
    // the index then stays within argumentTypes.
    for (uint32_t i = 0; fault.empty() && i < argumentCount; ++i)
    {
        if (!WordTakes(function->argumentTypes[i], argumentTypes[i]))
            fault = Format("argument %u is %s in the signature %s but %s in C++", i + 1,
                           GetValueTypeName(function->argumentTypes[i]), shown, DeducedTypeName(argumentTypes[i]));
    }
    // A "VOID" or "NULL" function reports nothing or a status (an integer or a bool).
    const bool noValue = function->returnType == VT_VOID || function->returnType == VT_NONE;
    const bool returnFits = noValue ? (resultType == VT_VOID || resultType == VT_INT || resultType == VT_BOOL ||
                                       resultType == VT_NONE)
                                    : resultType != VT_VOID && WordTakes(function->returnType, resultType);
    if (fault.empty() && !returnFits)
        fault = Format("the return word %s does not fit the C++ result (%s)", returnWord ? returnWord : "",
                       DeducedTypeName(resultType));
    // Without rules, every argument is required.
    function->requiredCount = argumentCount;
    if (fault.empty() && rules != nullptr)
    {
        const auto given = static_cast<uint32_t>(rules->defaults.size());
        if (given > argumentCount)
            fault = Format("%u defaults for %u arguments", given, argumentCount);
        // Index of the first parameter with a default: 3 parameters and 1 default give 3 - 1 = 2.
        // The minimum matters when too many defaults are given, since this line runs even then and
        // the unsigned subtraction would wrap around.
        const uint32_t first = argumentCount - std::min(given, argumentCount);
        for (uint32_t i = first; fault.empty() && i < argumentCount; ++i)
        {
            SValue converted;
            const SValue& value = rules->defaults[i - first];
            // Defaults are stored already converted to the callee's types, so CallByRules can copy
            // them in as they are.
            if (ConvertDefault(value, argumentTypes[i], converted))
                function->defaults.push_back(converted);
            else
                fault = Format("the default of argument %u is %s but the argument %s in C++", i + 1,
                               GetValueTypeName(value.GetType()), DeducedTypeName(argumentTypes[i]));
        }
        function->requiredCount = first;
        function->fillBelow = argumentCount;
        function->tooFew = rules->tooFew;
        function->hasTooFew = rules->hasTooFew;
        function->usage = rules->usage;
    }
    if (refuseExtra)
        function->refuseAbove = argumentCount;
    if (!fault.empty())
    {
        const std::string message =
            Format("Keystone::Scriptable::Declare: script function %s.%s: %s", key ? key : "", name ? name : "",
                   fault.c_str());
        DebugOutputF("%s\n", message.c_str());
        throw std::logic_error(message);
    }
    // Hands over ownership; _AddFunction deletes the function if the class is already sealed.
    _AddFunction(key, function.release());
}

// Matches a type word without regard to case, so "INT" and "int" are the same. Leading blanks and
// tabs are skipped but trailing ones count as part of the word, and only the first 63 characters
// are looked at.
ValueType Scriptable::TypeFromName(const char* word)
{
    if (word == nullptr)
        return VT_NONE;
    char buffer[64];
    const std::size_t length = strnlen(word, sizeof(buffer) - 1);
    std::memcpy(buffer, word, length);
    buffer[length] = '\0';
    const char* text = buffer;
    while (*text == ' ' || *text == '\t')
        ++text;
    for (int32_t type = 0; type < kValueTypeNameCount; ++type)
    {
        if (strcasecmp(text, kValueTypeNames[type]) == 0)
            return static_cast<ValueType>(type);
    }
    // Any other word is an object type if a plugin of that name can be found at this moment. The
    // answer therefore depends on which plugins are known when the function is declared.
    if (*text != '\0' && Plugins::Get(text) != nullptr)
        return VT_OBJECT;
    return VT_NONE;
}

// The size of one element of the type inside an object. A result of 0 means that the type has no
// slot, which Attribute takes as a sign not to touch memory.
uint32_t Scriptable::GetTypeSize(ValueType type)
{
    switch (type)
    {
        case VT_INT:
        case VT_FLOAT:
        case VT_ENUM:
            return 4;
        case VT_BOOL:
            return 1;
        case VT_STRING:
            return sizeof(String);
        case VT_OBJECT:
            return sizeof(Scriptable*);
        case VT_VECTOR2:
            return sizeof(Vector2);
        case VT_VECTOR3:
            return sizeof(Vector3);
        case VT_VECTOR4:
            return sizeof(Vector4);
        case VT_QUATERNION:
            return sizeof(Quaternion);
        case VT_STRUCT:
            return sizeof(StructValue);
        default:
            return 0;
    }
}

// Completes and seals a class. It does nothing for an unknown key, a sealed class or a closed
// registry.
void Scriptable::BuildNameMaps(const char* key)
{
    Registry& registry = GetRegistry();
    ClassRecord* record = RecordOf(LookupClassIndex(key));
    if (!registry.open || record == nullptr || record->sealed)
        return;
    for (const Attribute* attribute : record->attributeTable)
    {
        record->attributeNames[attribute->name] = attribute;
        registry.attributeIds[attribute->serial] = attribute;
    }
    // Needs a second pass, because the last attribute of a name is known only once the map is
    // complete. If "Color" stands at positions 0 and 4, both positions of this table point to the
    // attribute at 4.
    record->namedAttributeTable.clear();
    for (const Attribute* attribute : record->attributeTable)
        record->namedAttributeTable.push_back(record->attributeNames[attribute->name]);
    for (const Function* function : record->functionTable)
        record->functionNames[function->name] = function;
    // From here on AddEntry and HideAttribute refuse changes, which keeps the pointers in the maps
    // valid and lets FindAttribute remember its answers.
    record->sealed = true;
}

void Scriptable::DeclareClass(Scriptable* object, const char* key)
{
    if (object == nullptr)
        return;
    ClassRecord* record = RecordOf(GetClassIndex(key));
    if (record != nullptr && !record->sealed && GetRegistry().open)
    {
        // Whatever an earlier Declare on an open class left is dropped, so that the tables
        // hold each declaration exactly once.
        record->attributeTable.clear();
        // Comes after the table is cleared, so that the table at no time points to deleted
        // attributes. The functions follow the same order.
        record->attributes.clear();
        record->functionTable.clear();
        record->functions.clear();
        object->Declare(key);
        BuildNameMaps(key);
        return;
    }
    // For a sealed class, or a new key after closing, declaring can add no entries; the call still
    // lets the object take on its class index.
    object->Declare(key);
}

bool Scriptable::IsRegistrationOpen()
{
    return GetRegistry().open;
}

void Scriptable::SetClassExposureHook(ClassExposureHook hook)
{
    GetRegistry().exposureHook = hook;
}

// Ends declaration, in an order that matters: declare the plugin nodes, run the hook, close, then
// compute the matrix for the final set of classes. Further calls do nothing.
void Scriptable::CloseRegistration()
{
    Registry& registry = GetRegistry();
    if (!registry.open)
        return;
    Plugins* root = Plugins::GetRoot();

    // Keys in ascending order; declaring may not add keys, but copy to be safe.
    std::vector<std::string> keys;
    for (const auto& entry : registry.indexByKey)
        keys.push_back(entry.first);
    for (const std::string& key : keys)
    {
        // A class sealed earlier is not filled again; its node only runs its Declare. Keys without
        // a plugin node are passed over.
        if (PluginNode* node = root ? root->FindPlugin(key.c_str()) : nullptr)
            DeclareClass(node, key.c_str());
    }
    // Runs while the registry is still open, so classes the hook declares are accepted and get
    // their row in the matrix.
    if (registry.exposureHook)
        registry.exposureHook();

    registry.open = false;

    const auto n = static_cast<int32_t>(registry.classes.size());
    std::vector<PluginNode*> nodes(static_cast<std::size_t>(n), nullptr);
    // Each node is searched once here, and not again for each of the n * n pairs below.
    for (int32_t i = 0; i < n; ++i)
        nodes[static_cast<std::size_t>(i)] =
            root ? root->FindPlugin(registry.classes[i].key.c_str()) : nullptr;
    try
    {
        // One byte for each pair, so 2000 classes take 4,000,000 bytes. If the memory cannot be
        // had, the registry still closes, but IsKindOf then answers false for all pairs, even for
        // a class and itself.
        registry.matrix.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
    }
    catch (const std::bad_alloc&)
    {
        registry.matrix.clear();
        registry.hasMatrix = false;
        return;
    }
    for (int32_t a = 0; a < n; ++a)
    {
        for (int32_t b = 0; b < n; ++b)
        {
            PluginNode* nodeA = nodes[static_cast<std::size_t>(a)];
            PluginNode* nodeB = nodes[static_cast<std::size_t>(b)];
            // The row's node is tested against the column's node, so the entry reads "a is a kind
            // of b" and swapping the two changes the answer. A class is a kind of itself even
            // without a node.
            const bool kind = a == b || (nodeA != nullptr && nodeB != nullptr &&
                                         (nodeA == nodeB || nodeB->IsInstance(nodeA)));
            registry.matrix[static_cast<std::size_t>(a) * static_cast<std::size_t>(n) +
                            static_cast<std::size_t>(b)] = kind ? 255 : 0;
        }
    }
    registry.matrixSize = n;
    registry.hasMatrix = true;
}

// False also means that there is no matrix: before CloseRegistration, after FreeClassKindMatrix,
// or when its memory could not be had. With 100 classes, row 2 and column 5 are found at 2 * 100 +
// 5 = 205.
bool Scriptable::IsKindOf(int32_t rowClass, int32_t columnClass)
{
    const Registry& registry = GetRegistry();
    if (!registry.hasMatrix)
        return false;
    const int32_t n = registry.matrixSize;
    if (rowClass < 0 || columnClass < 0 || rowClass >= n || columnClass >= n)
        return false;
    return registry.matrix[static_cast<std::size_t>(rowClass) * static_cast<std::size_t>(n) +
                           static_cast<std::size_t>(columnClass)] != 0;
}

void Scriptable::FreeClassKindMatrix()
{
    Registry& registry = GetRegistry();
    registry.hasMatrix = false;
    registry.matrixSize = 0;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(registry.matrix);
}

const Scriptable::AttributeMap& Scriptable::GetClassAttributes(int32_t classIndex)
{
    return RecordPart(classIndex, &ClassRecord::attributeNames);
}

const Scriptable::FunctionMap& Scriptable::GetClassFunctions(int32_t classIndex)
{
    return RecordPart(classIndex, &ClassRecord::functionNames);
}

// Holds the attributes in declaration order, repeated names included, and is filled even before
// the class is sealed.
const Scriptable::AttributeTable& Scriptable::GetAttributeTable(int32_t classIndex)
{
    return RecordPart(classIndex, &ClassRecord::attributeTable);
}

// Has the same positions as GetAttributeTable once the class is sealed, and is empty until then.
const Scriptable::AttributeTable& Scriptable::GetNamedAttributeTable(int32_t classIndex)
{
    return RecordPart(classIndex, &ClassRecord::namedAttributeTable);
}

const Scriptable::FunctionTable& Scriptable::GetFunctionTable(int32_t classIndex)
{
    return RecordPart(classIndex, &ClassRecord::functionTable);
}

namespace
{

// Bumped when the registry is reset: answers remembered before then are void.
std::atomic<uint32_t> g_RegistryGeneration{1};

// Attribute names are looked up again and again by the same literal, many times a frame (a
// light reading its owner's "Active", a setter finding its own attribute, an effect fading its
// light's "Color"). A sealed class's name map no longer changes, so each thread keeps a small
// table of answers for sealed classes, missing names included. An entry keeps the name's text
// as well as its address, so that an address reused for other text never answers.
struct FoundAttribute
{
    // Room for the terminator is included, so names of up to 31 characters are remembered and
    // longer ones are searched for each time.
    static constexpr std::size_t kTextSize = 32;
    const char* name = nullptr;
    const Scriptable::Attribute* attribute = nullptr;
    int32_t classIndex = -1;
    // The registry's generation starts at 1, so an entry not yet used does not match.
    uint32_t generation = 0;
    char text[kTextSize] = {};
};
constexpr std::size_t kFoundAttributes = 256;

// Each name address and class index has one possible place, and a new answer overwrites whatever
// was there. Address 0x1000 with class 0 gives 512 ^ 2 = 514, which is slot 2. The table belongs
// to the calling thread, so using it takes no lock.
FoundAttribute& FoundAttributeSlot(const char* name, int32_t classIndex)
{
    thread_local FoundAttribute table[kFoundAttributes];
    const auto address = reinterpret_cast<uintptr_t>(name);
    const auto hash = (address >> 3) ^ (address >> 11) ^ (static_cast<uintptr_t>(classIndex) * 0x9E3779B1u);
    return table[hash % kFoundAttributes];
}

} // namespace

// Null for a null object or name, an object without a class, an unknown name or a class not yet
// sealed.
const Scriptable::Attribute* Scriptable::FindAttribute(const Scriptable* object, const char* name)
{
    if (object == nullptr || name == nullptr)
        return nullptr;
    const int32_t classIndex = object->ObjectClassIndex();
    const ClassRecord* record = RecordOf(classIndex);
    if (record == nullptr)
        return nullptr;
    const uint32_t generation = g_RegistryGeneration.load(std::memory_order_relaxed);
    FoundAttribute& slot = FoundAttributeSlot(name, classIndex);
    // The address alone does not prove the name, because a buffer may hold other text by now;
    // hence the comparison with the stored text. Null is a valid remembered answer and is returned
    // the same way.
    if (record->sealed && slot.name == name && slot.classIndex == classIndex && slot.generation == generation &&
        std::strncmp(slot.text, name, FoundAttribute::kTextSize) == 0)
        return slot.attribute;
    auto found = record->attributeNames.find(name);
    const Attribute* attribute = found == record->attributeNames.end() ? nullptr : found->second;
    const std::size_t length = std::strlen(name);
    // Answers for an open class are not kept, since sealing it will fill the map and could turn a
    // miss into a hit.
    if (record->sealed && length < FoundAttribute::kTextSize)
    {
        slot.name = name;
        slot.attribute = attribute;
        slot.classIndex = classIndex;
        slot.generation = generation;
        std::memcpy(slot.text, name, length + 1);
    }
    return attribute;
}

// Knows the attributes of sealed classes only; one removed by HideAttribute is not found.
const Scriptable::Attribute* Scriptable::FindAttributeById(uint32_t serial)
{
    const Registry& registry = GetRegistry();
    auto found = registry.attributeIds.find(serial);
    return found == registry.attributeIds.end() ? nullptr : found->second;
}

const Scriptable::Function* Scriptable::FindFunction(const Scriptable* object, const char* name)
{
    if (object == nullptr || name == nullptr)
        return nullptr;
    const FunctionMap& map = GetClassFunctions(object->ObjectClassIndex());
    auto found = map.find(name);
    return found == map.end() ? nullptr : found->second;
}

SValue Scriptable::GetAttribute(const Scriptable* object, const char* name, uint32_t index)
{
    const Attribute* attribute = FindAttribute(object, name);
    if (attribute == nullptr)
        return SValue();
    return attribute->GetValue(object, index);
}

// An unknown function gives a void value, which the caller cannot tell apart from a function that
// returns void.
SValue Scriptable::CallFunction(Scriptable* object, const char* name, uint32_t argCount, const SValue* args)
{
    const Function* function = FindFunction(object, name);
    SValue result;
    if (function == nullptr)
        return result;
    const SValue& out = function->Call(object, result, argCount, args);
    // Call may return a reference to result or to some other value. Either way the caller receives
    // its own copy, as result ends with this function.
    return &out == &result ? result : out;
}

void Scriptable::SetAttribute(const SValue& value, Scriptable* object, const char* name, uint32_t index)
{
    const Attribute* attribute = FindAttribute(object, name);
    if (attribute == nullptr)
        return;
    attribute->Write(value, object, index);
}

void Scriptable::ResetRegistryForTests()
{
    Registry& registry = GetRegistry();
    // Makes every thread's remembered answers stale; they hold pointers to attributes that are
    // deleted just below.
    g_RegistryGeneration.fetch_add(1);
    registry.indexByKey.clear();
    registry.classes.clear();
    registry.attributeIds.clear();
    registry.open = true;
    registry.exposureHook = nullptr;
    // The cached indexes refer to records that no longer exist, and -1 makes them invalid. The
    // list of slots itself is kept, so a later reset reaches them again.
    for (int32_t* slot : registry.classIndexSlots)
        *slot = -1;
    FreeClassKindMatrix();
}

// Keeps each address once, so repeated calls with the same slot do not make the list grow.
void Scriptable::_RememberClassIndexSlot(int32_t* slot)
{
    Registry& registry = GetRegistry();
    if (slot != nullptr && std::find(registry.classIndexSlots.begin(), registry.classIndexSlots.end(),
                                     slot) == registry.classIndexSlots.end())
        registry.classIndexSlots.push_back(slot);
}

} // namespace Keystone
