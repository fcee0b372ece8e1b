// GLSL ES 3.00 sources of the nebula background: one full-window triangle, the dye
// simulation pass and the display pass with its ordered dither.

export const vertexSource = `#version 300 es
layout(location = 0) in vec2 aPosition;
out vec2 vUv;
void main() {
  vUv = aPosition * 0.5 + 0.5;
  gl_Position = vec4(aPosition, 0.0, 1.0);
}
`;

export const simulationSource = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uSource;
uniform float uTime;
uniform float uCurlScale;
uniform float uDissipation;
uniform float uInject;
uniform float uBass;
uniform float uBands[12];
uniform vec2 uVortex;
uniform float uVortexAmp;
uniform float uReadScale;
uniform float uWriteScale;
uniform float uFrameScale;

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float valueNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 w = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.5;
  for (int i = 0; i < 4; ++i) {
    sum += amplitude * valueNoise(p);
    p *= 2.0;
    amplitude *= 0.5;
  }
  return sum;
}

void main() {
  vec2 uv = vUv;
  vec2 p = uv * uCurlScale + vec2(0.0, 0.03 * uTime);
  const float e = 0.01;
  vec2 velocity = vec2(fbm(p + vec2(0.0, e)) - fbm(p - vec2(0.0, e)),
                       -(fbm(p + vec2(e, 0.0)) - fbm(p - vec2(e, 0.0)))) / (2.0 * e);
  vec2 r = uv - uVortex;
  float d = length(r) + 0.0001;
  velocity += uVortexAmp * vec2(-r.y, r.x) / d * exp(-30.0 * d * d);

  float stepSize = (0.0016 + 0.0026 * uBass) * uFrameScale;
  vec3 dye = texture(uSource, uv - velocity * stepSize).rgb * uReadScale * pow(uDissipation, uFrameScale);

  float y = clamp(uv.y, 0.0, 0.999);
  int band = int(floor(12.0 * y));
  float energy = max(uBands[band], 0.06);
  float mask = smoothstep(0.45, 0.92, fbm(6.0 * uv + 0.05 * uTime));
  vec3 colour = mix(vec3(0.247, 0.561, 0.600), vec3(0.961, 0.953, 0.878), y);
  dye += colour * energy * mask * uInject * uFrameScale * 0.8;

  outColor = vec4(min(dye, vec3(2.0)) * uWriteScale, 1.0);
}
`;

export const displaySource = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uDye;
uniform float uHigh;
uniform float uReadScale;
uniform float uDither;
uniform float uCellSize;

const float bayer[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0,
                                  3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

void main() {
  vec3 dye = texture(uDye, vUv).rgb * uReadScale;
  float luminance = dot(dye, vec3(0.333));
  float alpha = clamp(1.2 * luminance, 0.0, 1.0) * (0.85 + 0.3 * uHigh);
  vec3 colour = dye * (0.9 + 0.4 * uHigh);
  if (uDither > 0.003) {
    ivec2 cell = ivec2(floor(gl_FragCoord.xy / max(uCellSize, 1.0)));
    int index = (cell.y % 4) * 4 + (cell.x % 4);
    float threshold = (bayer[index] + 0.5) / 16.0;
    float levels = 48.0 + (7.0 - 48.0) * clamp(uDither, 0.0, 1.0);
    colour = floor(colour * levels + threshold) / levels;
    alpha = floor(alpha * levels + threshold) / levels;
  }
  outColor = vec4(colour, alpha);
}
`;
