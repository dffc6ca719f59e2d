// The basic shader: transformed (or pretransformed) vertices, vertex colour times the pass colour,
// texture unit 0 with UV offset and scale, alpha test, fog. Both stages in one text.
float4 BasicUV : register(c44);     // xy UV offset, zw UV scale
float4 BasicColor : register(c45);

struct BasicVaryings
{
    float4 Position : POSITION;
    float4 Color : COLOR0;
    float2 UV : TEXCOORD0;
    float3 WorldPosition : TEXCOORD6;
    float3 DepthData : TEXCOORD7;
};

#ifdef _VERTEX_SHADER
BasicVaryings main(VertexInput input)
{
    BasicVaryings output;
#ifdef _PRETRANSFORMED
    float4 world = float4(0, 0, 0, 1);
#ifdef _POSITION
    world = float4(input.Position, 1);
#endif
    output.Position = world;
#else
    float4 world = WorldPosition(input);
    output.Position = ClipPosition(world);
#endif
    output.Color = BasicColor;
#ifdef _COLOR
    output.Color *= input.Color;
#endif
    output.UV = TransformUV0(input, BasicUV);
    output.WorldPosition = world.xyz;
    output.DepthData = PassDepthData(output.Position, world);
    return output;
}
#endif

#ifdef _PIXEL_SHADER
sampler2D BasicTexture : register(s0);

float4 main(BasicVaryings input) : COLOR
{
    float4 color = input.Color;
#ifdef _TEXTURE
    color *= tex2D(BasicTexture, input.UV);
#endif
#ifdef _ALPHA_TEST
    clip(color.a - 0.5);
#endif
    color.rgb = ApplyFog(color.rgb, input.WorldPosition);
    return PassOutput(color, input.DepthData);
}
#endif
