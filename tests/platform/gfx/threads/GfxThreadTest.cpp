/*
 * Checks two threading rules of the graphics layer: shader compiles may run side by side on
 * several threads, while a device and what it creates answer only to the thread that owns the
 * device. The first test compares what four threads compile with a reference compiled beforehand
 * on the test's own thread. The second calls a headless device from another thread and judges the
 * collected results after the join.
 */
#include "platform/gfx/Device.h"
#include "platform/gfx/ShaderCompiler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Keystone::Test
{

using namespace Keystone::Gfx;

namespace
{

const char* kSource = R"(
float4x4 WorldViewProj : register(c0);
float4 Color : register(c4);
sampler2D Tex : register(s1);
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VSMain(float3 pos : POSITION, float2 uv : TEXCOORD0) { VSOut o; o.pos = mul(float4(pos, 1), WorldViewProj); o.uv = uv; return o; }
float4 PSMain(VSOut i) : COLOR { return tex2D(Tex, i.uv) * Color; }
)";

TEST(GfxThreads, CompilesRunSideBySide)
{
    CompiledShader reference;
    ASSERT_EQ(CompileShader(kSource, {}, "PSMain", "ps_3_0", reference), Result::Ok) << reference.messages;
    std::vector<std::thread> threads;
    // One counter for each thread: the threads write to separate elements, so no lock is needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 8; ++i)
                {
                    CompiledShader out;
                    // The parity of i + t mixes the stages: at i = 0 threads 0 and 2 compile
                    // PSMain while 1 and 3 compile VSMain. Only the pixel code is compared, since
                    // the reference is PSMain's.
                    const bool pixel = (i + t) % 2 == 0;
                    if (CompileShader(kSource, {}, pixel ? "PSMain" : "VSMain", pixel ? "ps_3_0" : "vs_3_0",
                                      out) != Result::Ok ||
                        (pixel && out.code != reference.code))
                        ++mismatches[t];
                }
            });
    for (auto& t : threads)
        t.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}

TEST(GfxThreads, CallsFromAnotherThreadAreRefused)
{
    std::unique_ptr<Device> device;
    std::string error;
    ASSERT_EQ(Device::CreateHeadless(PresentParams{}, device, &error), Result::Ok) << error;
    std::unique_ptr<VertexBuffer> vb;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, vb), Result::Ok);
    // Each value starts as the opposite of what is expected, so one left unwritten fails its
    // check.
    Result clear = Result::Ok, lock = Result::Ok, create = Result::Ok, present = Result::Ok;
    bool owner = true;
    std::thread other(
        [&]
        {
            owner = device->IsOwnerThread();
            clear = device->Clear(ClearTarget, 0, 1, 0);
            void* p = nullptr;
            lock = vb->Lock(0, 0, &p, LockDiscard);
            std::unique_ptr<Texture> t;
            create = device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, t);
            present = device->Present();
        });
    other.join();
    EXPECT_FALSE(owner);
    EXPECT_EQ(clear, Result::WrongThread);
    EXPECT_EQ(lock, Result::WrongThread);
    EXPECT_EQ(create, Result::WrongThread);
    EXPECT_EQ(present, Result::WrongThread);
    // The owner thread carries on as before.
    EXPECT_TRUE(device->IsOwnerThread());
    EXPECT_EQ(device->Clear(ClearTarget, 0, 1, 0), Result::Ok);
}

} // namespace
} // namespace Keystone::Test
