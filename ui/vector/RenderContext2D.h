// RenderContext2D: the one 2D render context the vector UI draws through. It keeps a stack of 2D
// transforms and a stack of drawing states (colour, pixel snapping, blend mode), collects
// textured quads in one dynamic vertex buffer grouped into batches that change texture or blend
// only when needed, and queues texts that Flush draws after the quads. Drawing happens inside the
// GUI's render step, so positions are screen pixels, y downwards.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"
#include "ui/vector/TransformFL2.h"

namespace Keystone
{
class RenderBuffer;
class Renderer;
} // namespace Keystone

namespace Keystone::LatticeFramework
{

class RenderContext2D
{
public:
    static constexpr int32_t kMaxMatrices = 256;
    static constexpr uint32_t kMaxQuads = 1024;
    static constexpr uint32_t kMaxVertices = kMaxQuads * 4;
    static constexpr uint32_t kIndexCount = kMaxQuads * 6;
    // Position, colour and one texture coordinate.
    static constexpr uint16_t kVertexFlags = 0x29;

    // The six used entries of a 4 x 4 matrix: row 0 (a, b), row 1 (c, d), row 3 (tx, ty); a point
    // maps to (x a + y c + tx, x b + y d + ty).
    struct Matrix2D
    {
        float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, tx = 0.0f, ty = 0.0f;

        bool operator==(const Matrix2D&) const = default;
    };

    struct RenderState
    {
        ColorFL2 colour;
        bool text = false; // set while a label draws its text; nothing reads it
        bool pixelSnap = false;
        int32_t blendMode = 0; // 0-3, see Flush
    };

    struct Batch
    {
        int32_t textureId = -1;
        int32_t blendMode = -1;
        int32_t firstQuad = 0;
        int32_t quadCount = 0;
    };

    struct QueuedText
    {
        std::string text;
        uint32_t fontKey = 0;
        ColorFL2 colour;
        TransformFL2 placement;
    };

    // The context, made on first use.
    static RenderContext2D* Instance();
    // Destroys the context (the next Instance makes a new one).
    static void Destroy();
    static bool Exists();

    RenderContext2D(const RenderContext2D&) = delete;
    RenderContext2D& operator=(const RenderContext2D&) = delete;

    // --- Render states: all but the push and pop act on the top entry ----------------------------
    void PushState();
    // With one entry, it becomes a default one; otherwise the top goes and the renderer's blend
    // mode is set to "Replace".
    void PopState();
    void SetColor(float alpha, float red, float green, float blue);
    void SetColor(const ColorFL2& colour) { SetColor(colour.a, colour.r, colour.g, colour.b); }
    void SetBlendMode(int32_t mode);
    void BeginTextState();
    // Clears the text flag and sets the colour to opaque white.
    void EndTextState();
    void EnablePixelSnap();
    void DisablePixelSnap();
    const RenderState& GetState() const { return m_States.back(); }
    std::size_t GetStateDepth() const { return m_States.size(); }

    // --- Matrices ---------------------------------------------------------------------------------
    // A push past 256 levels or a pop below the first is refused (logged once); a refused push is
    // matched by the pop that follows it, so balanced callers stay balanced.
    void PushMatrix();
    void PopMatrix();
    void Rotate(float degrees);
    // Translate by the position, rotate by rotation z, scale, translate by the offset; with colour
    // the top state's colour is multiplied by the placement's.
    void MultiplyTransform(const TransformFL2& placement, bool withColour);
    // The same four steps on an identity matrix.
    Matrix4 GetObjectMatrix(const TransformFL2& placement) const;
    TransformFL2 GetCurrentTransform() const;
    const Matrix2D& GetMatrix() const { return m_Matrices[m_Current]; }
    int32_t GetMatrixDepth() const { return m_Current + m_OverflowDepth; }
    // (x, y) through the current matrix.
    void MapPoint(float x, float y, float& outX, float& outY) const;

    // --- Quads --------------------------------------------------------------------------------------
    // Accounts for one more quad. When 1,024 quads are already queued they are drawn first (texts
    // stay queued), so the quad this one accounts for always fits the buffer.
    void BatchQuad(int32_t blendMode, int32_t textureId);
    // Maps, optionally snaps, colours and stores the quad; its index. A full buffer writes nothing
    // and answers 0. The quads are kept on the CPU and reach the vertex buffer in one discarding
    // write when they are drawn.
    uint32_t WriteQuad(const QuadFL2& quad, bool snap, float alpha, float red, float green, float blue);
    uint32_t GetQuadCount() const { return m_QuadCount; }
    const std::vector<Batch>& GetBatches() const { return m_Batches; }
    // The vertices written since the last flush.
    const VertexFL2* GetVertices() const;

    // --- Text ---------------------------------------------------------------------------------------
    // (width, line height, 0) of the text in the menu font of the key.
    Vector3 MeasureText(const char* text, uint32_t fontKey) const;
    void AddText(uint32_t fontKey, const std::string& text, const TransformFL2& placement);
    // Lays the text out line by line (alignment flags 0x01/0x02 horizontal, 0x04/0x08 vertical,
    // 0x10 centred) and queues each line.
    void DrawText(uint32_t fontKey, const std::string& text, uint32_t flags, const TransformFL2& placement);
    const std::vector<QueuedText>& GetTexts() const { return m_Texts; }

    // --- Submission ----------------------------------------------------------------------------------
    // Draws every batch, then every queued text, and empties both.
    void Flush();
    // How many times the quads were drawn early because the buffer was full (since creation).
    uint32_t GetEarlyFlushCount() const { return m_EarlyFlushes; }

private:
    RenderContext2D();
    ~RenderContext2D();

    void CreateBuffers();
    void DrawBatches();
    void ResetBatches();

    Renderer* m_BufferOwner = nullptr; // the renderer that made the buffers, null for memory-only
    RenderBuffer* m_VertexBuffer = nullptr;
    RenderBuffer* m_IndexBuffer = nullptr;
    std::vector<VertexFL2> m_Staging;
    uint32_t m_VertexType = 0;
    uint32_t m_QuadCount = 0;
    uint32_t m_EarlyFlushes = 0;
    std::vector<Batch> m_Batches;
    std::vector<QueuedText> m_Texts;
    std::vector<RenderState> m_States;
    Matrix2D m_Matrices[kMaxMatrices];
    int32_t m_Current = 0;
    int32_t m_OverflowDepth = 0;
    bool m_PushLogged = false;
    bool m_PopLogged = false;
};

} // namespace Keystone::LatticeFramework
