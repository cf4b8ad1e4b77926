// The parameters the material and the models server set.
float4x4 WorldViewProj;
texture DiffuseTexture;
