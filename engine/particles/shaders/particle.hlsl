// The shader particles: every particle is computed here from the instance's running time and the
// particle's random value (the vertex colour, the same on the four corners of its quad); the
// corner coordinate picks the quad's corner. Both stages in one text.
float4 partUV : register(c20);                         // xy UV offset, zw UV scale
float4 partSpeed_Life : register(c21);                 // xyz speed, w life time
float4 partAcceleration_RotSpeed : register(c22);      // xyz acceleration, w rotation speed (unused)
float4 partRange_Time : register(c23);                 // xyz creation range, w instance time
float4 partStartColor : register(c24);
float4 partEndColor : register(c25);
float4 partColorRandom : register(c26);
float4 partSpeedRandom_StartSize : register(c27);      // xyz speed random, w start size
float4 partAccelerationRandom_EndSize : register(c28); // xyz acceleration random, w end size
float4 partRotSpeedRandom_Empty : register(c29);       // x rotation speed random (unused)

struct ParticleVaryings
{
    float4 Position : POSITION;
    float4 Color : COLOR0;
    float2 UV : TEXCOORD0;
};

#ifdef _VERTEX_SHADER
// The random value weighed: c.x p + c.y q + c.z r + c.w s.
float Hash(float4 c, float4 weights)
{
    return dot(c, weights);
}

// A value spread over -spread .. spread from a hash.
float3 Spread3(float3 hash, float3 spread)
{
    return fmod(hash, 2 * spread + 0.001) - spread;
}

ParticleVaryings main(VertexInput input)
{
    float4 c = float4(0, 0, 0, 0);
    float2 corner = float2(0, 0);
#ifdef _COLOR
    c = input.Color;
#endif
#ifdef _UV0
    corner = input.UV0;
#endif
    float life = partSpeed_Life.w;
    float cycle = life + 0.001;
    float h0 = Hash(c, float4(1, 255, 512, 1024));
    float h1 = Hash(c, float4(255, 512, 1024, 1));
    float h2 = Hash(c, float4(512, 1024, 1, 255));

    float age = fmod(partRange_Time.w + fmod(h0 * h1 + h2, cycle), cycle);
    float f = age / life;

    float3 speedHash = float3(Hash(c, float4(871, 458, 917, 156)), Hash(c, float4(434, 254, 882, 452)),
                              Hash(c, float4(241, 784, 564, 745)));
    float3 accelerationHash = float3(Hash(c, float4(34, 456, 865, 785)), Hash(c, float4(47, 875, 278, 548)),
                                     Hash(c, float4(845, 211, 654, 315)));
    float4 colorHash = float4(Hash(c, float4(2312, 23, 44, 324)), Hash(c, float4(543, 3875, 768, 442)),
                              Hash(c, float4(324, 231, 331, 3345)), Hash(c, float4(321, 44, 656, 234)));
    float3 speed = partSpeed_Life.xyz + Spread3(speedHash, partSpeedRandom_StartSize.xyz);
    float3 acceleration = partAcceleration_RotSpeed.xyz + Spread3(accelerationHash, partAccelerationRandom_EndSize.xyz);
    float size = (1 - f) * partSpeedRandom_StartSize.w + f * partAccelerationRandom_EndSize.w;
    float4 color = (1 - f) * partStartColor + f * partEndColor + fmod(colorHash, 2 * partColorRandom + 0.001) - partColorRandom;

    float3 p = float3(h0 + h1 * h2, h1 + h1 * h0, h2 + h0 * h1);
    p = Spread3(p, partRange_Time.xyz);
    p += age * (speed + 0.5 * age * age * acceleration);

    float4 world = mul(float4(p, 1), World);
    float2 offset = (2 * corner - 1) * size;
#ifdef _BILLBOARD_Y
    float3 up = float3(0, 1, 0);
    float3 side = normalize(cross(up, normalize(world.xyz - CameraPosition.xyz)));
    world.xyz += offset.x * side + offset.y * up;
    float4 view = mul(world, View);
#else
    float4 view = mul(world, View);
    view.xy += offset;
#endif

    ParticleVaryings output;
    output.Position = mul(view, Projection);
    output.Color = color;
    output.UV = (corner + partUV.xy) * partUV.zw;
    return output;
}
#endif

#ifdef _PIXEL_SHADER
sampler2D ParticleTexture : register(s0);

float4 main(ParticleVaryings input) : COLOR
{
    float4 color = input.Color;
#ifdef _TEXTURE
    color *= tex2D(ParticleTexture, input.UV);
#endif
    return color;
}
#endif
