VS_OUTPUT VsMain(VS_INPUT i) {
  VS_OUTPUT o;
  o.position = mul(i.position, WorldViewProj);
  o.uv = i.uv;
  return o;
}
