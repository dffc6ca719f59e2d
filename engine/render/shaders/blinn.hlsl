// The Blinn shader: up to four main lights (directional, point or spot) and eight fill lights,
// albedo, normal, specular, emissive and environment maps, parallax, alpha test and fog.
// Material block c45-c49; lights from c60 (ambient), c61-c72 (main), c74-c89 (fill), i0.x the
// number of fill lights. Both stages in one text.
float4 Diffuse : register(c45);
float4 Specular : register(c46);      // w: power
float4 Ambient : register(c47);       // w: environment factor
float4 Emissive : register(c48);      // w: parallax
float4 UVTransform : register(c49);   // xy offset, zw scale
float4 AmbientLight : register(c60);
float4 MainLights[12] : register(c61);
float4 FillLights[16] : register(c74);
int4 FillCount : register(i0);


struct BlinnVaryings
{
    float4 Position : POSITION;
    float4 Color : COLOR0;
    float4 Lighting : COLOR1;          // vertex lighting (shader model 2)
    float2 UV : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float4 Tangent : TEXCOORD2;
    float3 WorldPosition : TEXCOORD6;
    float3 DepthData : TEXCOORD7;
};

void AddMainLight(int index, int kind, float3 worldPosition, float3 normal, float3 toEye, float power,
                  inout float3 diffuse, inout float3 specular)
{
    float4 position = MainLights[index * 3];
    float4 direction = MainLights[index * 3 + 1];
    float4 color = MainLights[index * 3 + 2];
    if (kind == 0)
        AddDirectionalLight(normal, toEye, direction, color, power, diffuse, specular);
    else if (kind == 1)
        AddPointLight(worldPosition, normal, toEye, position, color, power, diffuse, specular);
    else
        AddSpotLight(worldPosition, normal, position, direction, color, diffuse);
}

void ComputeLighting(float3 worldPosition, float3 normal, float power, out float3 diffuse, out float3 specular)
{
    diffuse = AmbientLight.rgb;
    specular = float3(0, 0, 0);
    float3 toEye = normalize(CameraPosition.xyz - worldPosition);
#if defined(_LIGHT0_DIRECTIONAL)
    AddMainLight(0, 0, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT0_POINT)
    AddMainLight(0, 1, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT0_SPOT)
    AddMainLight(0, 2, worldPosition, normal, toEye, power, diffuse, specular);
#endif
#if defined(_LIGHT1_DIRECTIONAL)
    AddMainLight(1, 0, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT1_POINT)
    AddMainLight(1, 1, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT1_SPOT)
    AddMainLight(1, 2, worldPosition, normal, toEye, power, diffuse, specular);
#endif
#if defined(_LIGHT2_DIRECTIONAL)
    AddMainLight(2, 0, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT2_POINT)
    AddMainLight(2, 1, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT2_SPOT)
    AddMainLight(2, 2, worldPosition, normal, toEye, power, diffuse, specular);
#endif
#if defined(_LIGHT3_DIRECTIONAL)
    AddMainLight(3, 0, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT3_POINT)
    AddMainLight(3, 1, worldPosition, normal, toEye, power, diffuse, specular);
#elif defined(_LIGHT3_SPOT)
    AddMainLight(3, 2, worldPosition, normal, toEye, power, diffuse, specular);
#endif
    for (int i = 0; i < 8; ++i)
        if (i < FillCount.x)
            AddFillLight(worldPosition, normal, FillLights[i * 2], FillLights[i * 2 + 1], diffuse);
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
    output.Lighting = float4(1, 1, 1, 1);
#if defined(_SM2) && !defined(_NO_LIGHTING)
    float3 diffuse;
    float3 specular;
    ComputeLighting(world.xyz, output.Normal, Specular.w, diffuse, specular);
    output.Lighting = float4(diffuse, 1);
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
#ifndef _SM2
    ComputeLighting(input.WorldPosition, normal, Specular.w, diffuse, specular);
#endif
    float3 specularColor = Specular.rgb;
#ifdef _SPECULAR_MAP
    specularColor *= tex2D(SpecularMap, uv).rgb;
#endif
    color = albedo.rgb * (diffuse + Ambient.rgb) + specular * specularColor;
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
