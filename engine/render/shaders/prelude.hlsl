// The prelude every shader text starts with: vertex input, the renderer's registers, sampling,
// shadow comparison, fog and light helpers. Feature macros are "_" + the feature's name.

// ---- Vertex input: one member per vertex element of the drawn layout -----------------------
struct VertexInput
{
#ifdef _POSITION
    float3 Position : POSITION;
#endif
#ifdef _NORMAL
    float3 Normal : NORMAL;
#endif
#ifdef _TANGENT
    float4 Tangent : TANGENT;
#endif
#ifdef _COLOR
    float4 Color : COLOR0;
#endif
#ifdef _COLOR2
    float4 Color2 : COLOR1;
#endif
#ifdef _UV0
    float2 UV0 : TEXCOORD0;
#endif
#ifdef _UV1
    float2 UV1 : TEXCOORD1;
#endif
#ifdef _UV2
    float2 UV2 : TEXCOORD2;
#endif
#ifdef _UV3
    float2 UV3 : TEXCOORD3;
#endif
#ifdef _SKIN
    float4 SkinIndices : INDICES;
    float4 SkinWeights : WEIGHTS;
#endif
#ifdef _SECONDARY_1XFLOAT1
    float Secondary0 : TEXCOORD3;
#endif
#if defined(_SECONDARY_1XFLOAT4) || defined(_SECONDARY_2XFLOAT4) || defined(_SECONDARY_3XFLOAT4) || defined(_SECONDARY_4XFLOAT4)
    float4 Secondary0 : TEXCOORD3;
#endif
#if defined(_SECONDARY_2XFLOAT4) || defined(_SECONDARY_3XFLOAT4) || defined(_SECONDARY_4XFLOAT4)
    float4 Secondary1 : TEXCOORD4;
#endif
#if defined(_SECONDARY_3XFLOAT4) || defined(_SECONDARY_4XFLOAT4)
    float4 Secondary2 : TEXCOORD5;
#endif
#ifdef _SECONDARY_4XFLOAT4
    float4 Secondary3 : TEXCOORD6;
#endif
    float4 Unused : TEXCOORD7;
};

// ---- The renderer's registers ------------------------------------------------------------------
float4 RendererData : register(c0);      // x time, y far plane, zw half-texel offset
float4 FogOptions : register(c1);        // x start, y end, z full vertical fog below, w none above
float4 FogColor : register(c2);
float4 VerticalFogColor : register(c3);
float4 CameraPosition : register(c4);
#ifdef _VERTEX_SHADER
float4x4 View : register(c5);
float4x4 Projection : register(c9);
float4x4 World : register(c13);
float4 Palette[144] : register(c111);    // three rows per bone
#endif

// ---- Sampling ----------------------------------------------------------------------------------
#define SAMPLE_2D(s, uv) tex2D(s, uv)
#define SAMPLE_2D_LOD(s, uv, lod) tex2Dlod(s, float4(uv, 0, lod))
#define SAMPLE_CUBE(s, dir) texCUBE(s, dir)
#ifdef _NO_HW_SHADOWMAPS
// The stored depth compared with the projected depth here.
#define SAMPLE_SHADOW(s, coord) ((tex2D(s, (coord).xy / (coord).w).r >= (coord).z / (coord).w) ? 1.0 : 0.0)
#else
// The hardware comparison.
#define SAMPLE_SHADOW(s, coord) tex2Dproj(s, coord).r
#endif

#ifdef _VERTEX_SHADER
float4 SkinPosition(float4 position, float4 indices, float4 weights)
{
    float3 result = float3(0, 0, 0);
    for (int i = 0; i < 4; ++i)
    {
        float index = indices[i] * 3;
        float3x4 bone = float3x4(Palette[index], Palette[index + 1], Palette[index + 2]);
        result += mul(bone, position) * weights[i];
    }
    return float4(result, 1);
}

float4 WorldPosition(VertexInput input)
{
    float4 position = float4(0, 0, 0, 1);
#ifdef _POSITION
    position = float4(input.Position, 1);
#endif
#ifdef _SKIN
    position = SkinPosition(position, input.SkinIndices, input.SkinWeights);
#endif
    return mul(position, World);
}

float4 ClipPosition(float4 worldPosition)
{
    return mul(mul(worldPosition, View), Projection);
}

// The first texture coordinates scaled (zw) and offset (xy).
float2 TransformUV0(VertexInput input, float4 offsetScale)
{
#ifdef _UV0
    return input.UV0 * offsetScale.zw + offsetScale.xy;
#else
    return offsetScale.xy;
#endif
}

// What PassOutput needs: clip depth, clip w, distance to the camera.
float3 PassDepthData(float4 clipPosition, float4 worldPosition)
{
    return float3(clipPosition.z, clipPosition.w, length(worldPosition.xyz - CameraPosition.xyz));
}
#endif

// ---- Fog: vertical fog first, then distance fog --------------------------------------------------
float3 ApplyFog(float3 color, float3 worldPosition)
{
#ifdef _VERTICAL_FOG
    color = lerp(color, VerticalFogColor.rgb, saturate((FogOptions.w - worldPosition.y) / (FogOptions.w - FogOptions.z)));
#endif
#ifdef _FOG
    float distanceToCamera = length(worldPosition - CameraPosition.xyz);
    color = lerp(color, FogColor.rgb, saturate(1 - (FogOptions.y - distanceToCamera) / (FogOptions.y - FogOptions.x)));
#endif
    return color;
}

// ---- Pass output: what the pass flags ask the pixel shader to write --------------------------------
// depthData: x clip depth, y clip w, z distance to the camera.
float4 PassOutput(float4 color, float3 depthData)
{
#if defined(_DEPTH_AS_RED)
    return float4(depthData.x / depthData.y, 0, 0, 1);
#elif defined(_VIEW_LENGTH_AS_RED)
    return float4(depthData.z, 0, 0, 1);
#else
    return color;
#endif
}

// ---- Lights ----------------------------------------------------------------------------------------
// A light is three float4: position, direction (w: the spot cone's cosine), colour (w: range).
// A fill light is two float4: position, colour (w: range).
float LightAttenuation(float lightDistance, float range)
{
    return 1 - min(lightDistance / range, 1);
}

void AddDirectionalLight(float3 normal, float3 toEye, float4 direction, float4 color, float power,
                         inout float3 diffuse, inout float3 specular)
{
    float3 toLight = -normalize(direction.xyz);
    diffuse += color.rgb * saturate(dot(normal, toLight));
    float3 halfway = normalize(toLight + toEye);
    specular += color.rgb * pow(saturate(dot(normal, halfway)), power);
}

void AddPointLight(float3 worldPosition, float3 normal, float3 toEye, float4 position, float4 color,
                   float power, inout float3 diffuse, inout float3 specular)
{
    float3 toLight = position.xyz - worldPosition;
    float lightDistance = length(toLight);
    toLight /= max(lightDistance, 0.0001);
    float attenuation = LightAttenuation(lightDistance, color.w);
    diffuse += color.rgb * saturate(dot(normal, toLight)) * attenuation;
    float3 halfway = normalize(toLight + toEye);
    specular += color.rgb * pow(saturate(dot(normal, halfway)), power) * attenuation;
}

void AddSpotLight(float3 worldPosition, float3 normal, float4 position, float4 direction, float4 color,
                  inout float3 diffuse)
{
    float3 toLight = position.xyz - worldPosition;
    float lightDistance = length(toLight);
    toLight /= max(lightDistance, 0.0001);
    float cone = dot(-toLight, normalize(direction.xyz)) >= direction.w ? 1.0 : 0.0;
    diffuse += color.rgb * saturate(dot(normal, toLight)) * LightAttenuation(lightDistance, color.w) * cone;
}

void AddFillLight(float3 worldPosition, float3 normal, float4 position, float4 color, inout float3 diffuse)
{
    float3 toLight = position.xyz - worldPosition;
    float lightDistance = length(toLight);
    toLight /= max(lightDistance, 0.0001);
    diffuse += color.rgb * saturate(dot(normal, toLight)) * LightAttenuation(lightDistance, color.w);
}

#line 1
