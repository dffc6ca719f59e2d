#include "game/map/MapPath.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/NumberText.h"
#include "engine/resources/FilePath.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/XML.h"
#include "engine/scene/Path.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

using Keystone::IXMLElement;
using Keystone::Scene;
using Keystone::Vector3;

namespace
{

// Whole loose file below the base folder, or false when it cannot be read. The names come from
// the scene file: a name that leaves the base folder is refused before anything is opened.
bool ReadLooseFile(const std::string& name, std::string& bytes)
{
    std::string relative;
    if (!Keystone::FilePath::MakeDataName(name.c_str(), relative, true) || relative.empty())
        return false;
    // Loose files only, below the base folder: never read through the archives.
    std::ifstream in(Keystone::FileSystem::EnginePath(relative), std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

void MapPath::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Attr("Edit", &MapPath::m_Edit, false);
}

bool MapPath::ParseCurveData(const char* text, std::vector<Vector3>& points, const char* owner)
{
    const char* at = text != nullptr ? std::strchr(text, ',') : nullptr;
    if (at == nullptr)
        return false;
    while (at != nullptr)
    {
        // at: the comma before a tuple.
        float xyz[3] = {0.0f, 0.0f, 0.0f};
        if (Keystone::ScanFloatTuple(at + 1, xyz, 3) == 3)
            points.push_back(Vector3{xyz[0], xyz[1], xyz[2]});
        else
            KS_LOG(WARNING, MapPath::LoadUserXML, 0, "Bad point in the curve of '%s' skipped", owner);
        const char* close = std::strchr(at + 1, ')');
        at = close != nullptr ? std::strchr(close, ',') : nullptr;
    }
    return true;
}

void MapPath::LoadUserXML(IXMLElement* element)
{
    if (element == nullptr)
        return;
    m_Points.clear();
    IXMLElement* curve = element->FirstChildElement("Curve");
    if (curve == nullptr)
        return;
    const std::string data = curve->GetAttributeString("Data", "");
    // Without a tuple the length and the curve keep what they held.
    if (!ParseCurveData(data.c_str(), m_Points, GetName().c_str()))
        return;
    _ComputeLength();
    RebuildCurve();
}

void MapPath::LoadData()
{
    if (m_Points.empty())
        m_Points.push_back(Vector3{});
    Keystone::SceneManager* scenes = Keystone::SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (scene != nullptr && !scene->GetSceneName().empty())
    {
        const char* sceneName = scene->GetSceneName().c_str();
        const char* name = GetName().c_str();
        std::string fileName = Keystone::Format("scenes/%s/%s.path", sceneName, name);
        std::string bytes;
        bool found = ReadLooseFile(fileName, bytes);
        if (!found)
        {
            fileName = Keystone::Format("%s/%s.path", sceneName, name);
            found = ReadLooseFile(fileName, bytes);
        }
        if (found)
        {
            const Keystone::PathFileData file =
                Keystone::ParsePathFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            if (file.status == Keystone::PathFileData::STATUS_OK)
                m_Points = file.points;
            else if (file.status == Keystone::PathFileData::STATUS_BAD_COUNT)
                // A count that is negative or past the file's end: the scene's points stay.
                KS_LOG(WARNING, MapPath::LoadData, 0, "Invalid point count %d in %s (%u bytes), file ignored",
                       file.count, fileName.c_str(), static_cast<unsigned>(bytes.size()));
        }
    }
    _ComputeLength();
    RebuildCurve();
}

void MapPath::onAddToScene(Scene* scene)
{
    Entity::onAddToScene(scene);
    // The points are world coordinates: the path is never transformed.
    SetPosValue(Vector3{});
    SetRotValue(Keystone::Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
    SetScaleValue(Vector3{1.0f, 1.0f, 1.0f});
}

void MapPath::SetPoints(const std::vector<Vector3>& points)
{
    m_Points = points;
    _ComputeLength();
    RebuildCurve();
}

void MapPath::_ComputeLength()
{
    m_Length = 0.0f;
    for (std::size_t i = 1; i < m_Points.size(); ++i)
        m_Length += Keystone::Length(m_Points[i] - m_Points[i - 1]);
}

void MapPath::RebuildCurve()
{
    m_Curve.Clear();
    m_Curve.SetDefaultMode(Keystone::Curve::MODE_CUBIC);
    float along = 0.0f;
    for (std::size_t i = 0; i < m_Points.size(); ++i)
    {
        if (i > 0)
            along += Keystone::Length(m_Points[i] - m_Points[i - 1]);
        Keystone::Curve::Key key;
        key.t = i == 0 ? 0.0f : along / (m_Length + Keystone::Path::kLengthGuard);
        key.value = m_Points[i];
        key.mode = Keystone::Curve::MODE_CUBIC;
        m_Curve.AddKey(key);
    }
    m_Curve.ComputeTangents();
}

Vector3 MapPath::GetPointAt(float t)
{
    if (m_Points.empty())
        return Vector3{};
    if (m_Points.size() == 1)
        return m_Points[0];
    return m_Curve.Evaluate(t);
}

Vector3 MapPath::GetTangentAt(float t)
{
    if (m_Points.size() < 2 || m_Curve.GetKeyCount() < 2)
        return Vector3{};
    // Roads ask a little past either end: the heading there is the end's own derivative.
    const float first = m_Curve.GetKeys().front().t;
    const float last = m_Curve.LastKey().t;
    if (!(t >= first)) // NaN included
        t = first;
    if (t >= last)
        t = std::nextafter(last, first);
    return m_Curve.EvaluateDerivative(t);
}
