// The Blinn shader: up to four main lights (directional, point or spot) and eight fill lights,
// albedo, normal, specular, emissive and environment maps, parallax, alpha test and fog.
// Material block c45-c49; lights from c60 (ambient), c61-c72 (main), c74-c89 (fill), i0.x the
// number of fill lights. Model 2 lights everything per vertex; above it the main lights are lit
// per pixel, the fill lights per pixel at high quality and per vertex otherwise. A main light n
// with LIGHTn_SHADOWMAP compares against its shadow map (unit 5 + n, world-to-map matrix at pixel
// registers c90 + 4n; the map holds clip depth in red). Both stages in one text.
float4 Diffuse : register(c45);
float4 Specular : register(c46);      // w: power
float4 Ambient : register(c47);       // w: environment factor
float4 Emissive : register(c48);      // w: parallax
float4 UVTransform : register(c49);   // xy offset, zw scale
float4 AmbientLight : register(c60);
float4 MainLights[12] : register(c61);
float4 FillLights[16] : register(c74);
int4 FillCount : register(i0);

// Main lights are lit in the pixel stage above model 2, fill lights there only at high quality.
#if defined(_SM2)
#define VERTEX_MAIN_LIGHTS
#define VERTEX_FILL_LIGHTS
#elif !defined(_HQ)
#define VERTEX_FILL_LIGHTS
#endif

struct BlinnVaryings
{
    float4 Position : POSITION;
    float4 Color : COLOR0;
    float4 Lighting : COLOR1;          // what the vertex stage lit
    float2 UV : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float4 Tangent : TEXCOORD2;
    float3 WorldPosition : TEXCOORD6;
    float3 DepthData : TEXCOORD7;
};

void AddMainLight(int index, int kind, float3 worldPosition, float3 normal, float3 toEye, float power, float shadow,
                  inout float3 diffuse, inout float3 specular)
{
    float4 position = MainLights[index * 3];
    float4 direction = MainLights[index * 3 + 1];
    float4 color = MainLights[index * 3 + 2];
    color.rgb *= shadow;
    if (kind == 0)
        AddDirectionalLight(normal, toEye, direction, color, power, diffuse, specular);
    else if (kind == 1)
        AddPointLight(worldPosition, normal, toEye, position, color, power, diffuse, specular);
    else
        AddSpotLight(worldPosition, normal, position, direction, color, diffuse);
}

// ---- Shadow maps of the main lights (pixel stage) ------------------------------------------------
#if defined(_PIXEL_SHADER) && !defined(_SM2)
#define SHADOW_MAP(n, unit, reg) sampler2D Light##n##Shadow : register(unit); float4x4 Light##n##ShadowMatrix : register(reg);
#ifdef _LIGHT0_SHADOWMAP
SHADOW_MAP(0, s5, c90)
#endif
#ifdef _LIGHT1_SHADOWMAP
SHADOW_MAP(1, s6, c94)
#endif
#ifdef _LIGHT2_SHADOWMAP
SHADOW_MAP(2, s7, c98)
#endif
#ifdef _LIGHT3_SHADOWMAP
SHADOW_MAP(3, s8, c102)
#endif

// Map coordinates (top row first) and depth of a world point; z < 0 when it lies outside the map.
float3 ShadowCoordinates(float3 worldPosition, float4x4 worldToMap)
{
    float4 p = mul(float4(worldPosition, 1), worldToMap);
    float3 coord = float3(p.x / p.w * 0.5 + 0.5, 0.5 - p.y / p.w * 0.5, p.z / p.w);
    if (coord.x < 0 || coord.x > 1 || coord.y < 0 || coord.y > 1 || coord.z > 1)
        coord.z = -1;
    return coord;
}

// 1 lit, 0 in shadow; the stored depth is compared here (no hardware comparison).
float ShadowCompare(float stored, float3 coord)
{
    return coord.z < 0 || stored + 0.004 >= coord.z ? 1.0 : 0.0;
}

#define SHADOW_OF(n, worldPosition) ShadowCompare(tex2D(Light##n##Shadow, ShadowCoordinates(worldPosition, Light##n##ShadowMatrix).xy).r, ShadowCoordinates(worldPosition, Light##n##ShadowMatrix))
#endif

float LightShadow0(float3 worldPosition)
{
#if defined(_LIGHT0_SHADOWMAP) && defined(_PIXEL_SHADER) && !defined(_SM2)
    return SHADOW_OF(0, worldPosition);
#else
    return 1.0;
#endif
}

float LightShadow1(float3 worldPosition)
{
#if defined(_LIGHT1_SHADOWMAP) && defined(_PIXEL_SHADER) && !defined(_SM2)
    return SHADOW_OF(1, worldPosition);
#else
    return 1.0;
#endif
}

float LightShadow2(float3 worldPosition)
{
#if defined(_LIGHT2_SHADOWMAP) && defined(_PIXEL_SHADER) && !defined(_SM2)
    return SHADOW_OF(2, worldPosition);
#else
    return 1.0;
#endif
}

float LightShadow3(float3 worldPosition)
{
#if defined(_LIGHT3_SHADOWMAP) && defined(_PIXEL_SHADER) && !defined(_SM2)
    return SHADOW_OF(3, worldPosition);
#else
    return 1.0;
#endif
}

// Ambient times the material's ambient, plus the four main lights.
void ComputeMainLighting(float3 worldPosition, float3 normal, float power, out float3 diffuse, out float3 specular)
{
    diffuse = AmbientLight.rgb * Ambient.rgb;
    specular = float3(0, 0, 0);
    float3 toEye = normalize(CameraPosition.xyz - worldPosition);
#if defined(_LIGHT0_DIRECTIONAL)
    AddMainLight(0, 0, worldPosition, normal, toEye, power, LightShadow0(worldPosition), diffuse, specular);
#elif defined(_LIGHT0_POINT)
    AddMainLight(0, 1, worldPosition, normal, toEye, power, LightShadow0(worldPosition), diffuse, specular);
#elif defined(_LIGHT0_SPOT)
    AddMainLight(0, 2, worldPosition, normal, toEye, power, LightShadow0(worldPosition), diffuse, specular);
#endif
#if defined(_LIGHT1_DIRECTIONAL)
    AddMainLight(1, 0, worldPosition, normal, toEye, power, LightShadow1(worldPosition), diffuse, specular);
#elif defined(_LIGHT1_POINT)
    AddMainLight(1, 1, worldPosition, normal, toEye, power, LightShadow1(worldPosition), diffuse, specular);
#elif defined(_LIGHT1_SPOT)
    AddMainLight(1, 2, worldPosition, normal, toEye, power, LightShadow1(worldPosition), diffuse, specular);
#endif
#if defined(_LIGHT2_DIRECTIONAL)
    AddMainLight(2, 0, worldPosition, normal, toEye, power, LightShadow2(worldPosition), diffuse, specular);
#elif defined(_LIGHT2_POINT)
    AddMainLight(2, 1, worldPosition, normal, toEye, power, LightShadow2(worldPosition), diffuse, specular);
#elif defined(_LIGHT2_SPOT)
    AddMainLight(2, 2, worldPosition, normal, toEye, power, LightShadow2(worldPosition), diffuse, specular);
#endif
#if defined(_LIGHT3_DIRECTIONAL)
    AddMainLight(3, 0, worldPosition, normal, toEye, power, LightShadow3(worldPosition), diffuse, specular);
#elif defined(_LIGHT3_POINT)
    AddMainLight(3, 1, worldPosition, normal, toEye, power, LightShadow3(worldPosition), diffuse, specular);
#elif defined(_LIGHT3_SPOT)
    AddMainLight(3, 2, worldPosition, normal, toEye, power, LightShadow3(worldPosition), diffuse, specular);
#endif
}

float3 ComputeFillLighting(float3 worldPosition, float3 normal)
{
    float3 diffuse = float3(0, 0, 0);
    // A loop bound by the count rather than a fixed loop with a test: a software rasteriser runs
    // every iteration of the latter, lit or not.
    const int fillCount = min(FillCount.x, 8);
    for (int i = 0; i < fillCount; ++i)
        AddFillLight(worldPosition, normal, FillLights[i * 2], FillLights[i * 2 + 1], diffuse);
    return diffuse;
}

#ifdef _VERTEX_SHADER
BlinnVaryings main(VertexInput input)
{
    BlinnVaryings output;
    float4 world = WorldPosition(input);
    output.Position = ClipPosition(world);
    output.Color = float4(1, 1, 1, 1);
#ifdef _COLOR
    output.Color = input.Color;
#endif
    output.UV = TransformUV0(input, UVTransform);
    output.Normal = float3(0, 1, 0);
#ifdef _NORMAL
    output.Normal = normalize(mul(float4(input.Normal, 0), World).xyz);
#endif
    output.Tangent = float4(1, 0, 0, 1);
#ifdef _TANGENT
    output.Tangent = float4(normalize(mul(float4(input.Tangent.xyz, 0), World).xyz), input.Tangent.w);
#endif
    output.Lighting = float4(0, 0, 0, 1);
#ifndef _NO_LIGHTING
#ifdef VERTEX_MAIN_LIGHTS
    float3 diffuse;
    float3 specular;
    ComputeMainLighting(world.xyz, output.Normal, Specular.w, diffuse, specular);
    output.Lighting.rgb += diffuse;
#endif
#ifdef VERTEX_FILL_LIGHTS
    output.Lighting.rgb += ComputeFillLighting(world.xyz, output.Normal);
#endif
#endif
    output.WorldPosition = world.xyz;
    output.DepthData = PassDepthData(output.Position, world);
    return output;
}
#endif

#ifdef _PIXEL_SHADER
sampler2D AlbedoMap : register(s0);
sampler2D NormalMap : register(s1);
sampler2D SpecularMap : register(s2);
sampler2D EmissiveMap : register(s3);
#ifdef _ENVIRONMENT_CUBE_MAP
samplerCUBE EnvironmentMap : register(s4);
#else
sampler2D EnvironmentMap : register(s4);
#endif

float4 main(BlinnVaryings input) : COLOR
{
    float2 uv = input.UV;
    float3 toEye = normalize(CameraPosition.xyz - input.WorldPosition);
    float3 normal = normalize(input.Normal);
    float3 tangent = normalize(input.Tangent.xyz);
    float3 bitangent = cross(normal, tangent) * input.Tangent.w;
#ifdef _PARALLAX
    float height = tex2D(NormalMap, uv).a;
    float3 eyeTangent = float3(dot(toEye, tangent), dot(toEye, bitangent), dot(toEye, normal));
    uv += eyeTangent.xy * (height - 0.5) * Emissive.w;
#endif
    float4 albedo = Diffuse * input.Color;
#ifdef _ALBEDO_MAP
    albedo *= tex2D(AlbedoMap, uv);
#endif
#ifdef _ALPHA_TEST
    clip(albedo.a - 0.5);
#endif
#ifdef _NORMAL_MAP
    float3 sampled = tex2D(NormalMap, uv).xyz * 2 - 1;
    normal = normalize(sampled.x * tangent + sampled.y * bitangent + sampled.z * normal);
#endif
    float3 color = albedo.rgb;
#ifndef _NO_LIGHTING
    float3 diffuse = input.Lighting.rgb;
    float3 specular = float3(0, 0, 0);
#ifndef VERTEX_MAIN_LIGHTS
    float3 mainDiffuse;
    ComputeMainLighting(input.WorldPosition, normal, Specular.w, mainDiffuse, specular);
    diffuse += mainDiffuse;
#endif
#ifndef VERTEX_FILL_LIGHTS
    diffuse += ComputeFillLighting(input.WorldPosition, normal);
#endif
    float3 specularColor = Specular.rgb;
#ifdef _SPECULAR_MAP
    specularColor *= tex2D(SpecularMap, uv).rgb;
#endif
    color = albedo.rgb * diffuse + specular * specularColor;
#endif
#ifdef _EMISSIVE_MAP
    color += tex2D(EmissiveMap, uv).rgb * Emissive.rgb;
#else
    color += Emissive.rgb;
#endif
#if defined(_ENVIRONMENT_CUBE_MAP)
    color += texCUBE(EnvironmentMap, reflect(-toEye, normal)).rgb * Ambient.w;
#elif defined(_ENVIRONMENT_MAP)
    float3 reflected = reflect(-toEye, normal);
    color += tex2D(EnvironmentMap, reflected.xy * 0.5 + 0.5).rgb * Ambient.w;
#endif
    color = ApplyFog(color, input.WorldPosition);
    return PassOutput(float4(color, albedo.a), input.DepthData);
}
#endif
