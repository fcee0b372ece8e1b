// The graphics-processor half of the nebula background: two 320 x 240 dye textures used
// alternately as source and target, a simulation program and a display program.
import { BAND_COUNT, type NebulaState, type NebulaTuning } from "./nebulaMath";
import { displaySource, simulationSource, vertexSource } from "./nebulaShaders";

export const GRID_WIDTH = 320;
export const GRID_HEIGHT = 240;
const READ_SCALE = 2;
const WRITE_SCALE = 0.5;

interface Target {
  texture: WebGLTexture;
  framebuffer: WebGLFramebuffer;
}

type Uniforms = Record<string, WebGLUniformLocation | null>;

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error("createShader returned null");
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(`shader compile: ${log}`);
  }
  return shader;
}

function link(gl: WebGL2RenderingContext, vertex: WebGLShader, fragmentSource: string): WebGLProgram {
  const fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentSource);
  const program = gl.createProgram();
  if (!program) throw new Error("createProgram returned null");
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.bindAttribLocation(program, 0, "aPosition");
  gl.linkProgram(program);
  gl.deleteShader(fragment);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program);
    gl.deleteProgram(program);
    throw new Error(`program link: ${log}`);
  }
  return program;
}

function locate(gl: WebGL2RenderingContext, program: WebGLProgram, names: string[]): Uniforms {
  const out: Uniforms = {};
  for (const name of names) out[name] = gl.getUniformLocation(program, name);
  return out;
}

export class NebulaRenderer {
  private readonly simulation: WebGLProgram;
  private readonly display: WebGLProgram;
  private readonly simUniforms: Uniforms;
  private readonly displayUniforms: Uniforms;
  private readonly triangle: WebGLBuffer;
  private readonly vertexArray: WebGLVertexArrayObject;
  private targets: Target[] = [];
  private current = 0;

  /** Returns null (after the console warning) when the canvas has no WebGL2. */
  static create(canvas: HTMLCanvasElement): NebulaRenderer | null {
    let gl: WebGL2RenderingContext | null = null;
    try {
      gl = canvas.getContext("webgl2", { antialias: false, alpha: true, premultipliedAlpha: true });
    } catch {
      gl = null;
    }
    if (!gl) {
      console.warn("[NebulaBackground] WebGL2 unavailable");
      return null;
    }
    try {
      return new NebulaRenderer(gl);
    } catch (error) {
      console.warn("[NebulaBackground] setup failed:", error);
      return null;
    }
  }

  private constructor(private readonly gl: WebGL2RenderingContext) {
    const vertex = compile(gl, gl.VERTEX_SHADER, vertexSource);
    try {
      this.simulation = link(gl, vertex, simulationSource);
      this.display = link(gl, vertex, displaySource);
    } finally {
      gl.deleteShader(vertex);
    }
    this.simUniforms = locate(gl, this.simulation, [
      "uSource", "uTime", "uCurlScale", "uDissipation", "uInject", "uBass", "uBands", "uVortex",
      "uVortexAmp", "uReadScale", "uWriteScale", "uFrameScale",
    ]);
    this.displayUniforms = locate(gl, this.display, ["uDye", "uHigh", "uReadScale", "uDither", "uCellSize"]);

    const buffer = gl.createBuffer();
    const vao = gl.createVertexArray();
    if (!buffer || !vao) throw new Error("buffer allocation failed");
    this.triangle = buffer;
    this.vertexArray = vao;
    gl.bindVertexArray(vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindVertexArray(null);

    this.buildTargets();
  }

  private buildTargets(): void {
    const gl = this.gl;
    const made: Target[] = [];
    let ok = true;
    for (let i = 0; i < 2 && ok; ++i) {
      const texture = gl.createTexture();
      const framebuffer = gl.createFramebuffer();
      if (!texture || !framebuffer) {
        if (texture) gl.deleteTexture(texture);
        if (framebuffer) gl.deleteFramebuffer(framebuffer);
        ok = false;
        break;
      }
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB10_A2, GRID_WIDTH, GRID_HEIGHT, 0, gl.RGBA,
                    gl.UNSIGNED_INT_2_10_10_10_REV, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      made.push({ texture, framebuffer });
      ok = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
      if (ok) {
        gl.viewport(0, 0, GRID_WIDTH, GRID_HEIGHT);
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
      }
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.bindTexture(gl.TEXTURE_2D, null);
    if (!ok) {
      for (const t of made) {
        gl.deleteFramebuffer(t.framebuffer);
        gl.deleteTexture(t.texture);
      }
      console.warn("[NebulaBackground] FBO build failed");
      return;
    }
    this.targets = made;
  }

  get canvas(): HTMLCanvasElement {
    return this.gl.canvas as HTMLCanvasElement;
  }

  /** Draws one frame: a simulation step into the other texture, then the display pass. */
  draw(state: NebulaState, tuning: NebulaTuning, timeSeconds: number, frameScale: number, cellSize: number): void {
    const gl = this.gl;
    if (this.targets.length < 2) {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      return;
    }
    const source = this.targets[this.current];
    const target = this.targets[1 - this.current];
    gl.bindVertexArray(this.vertexArray);
    gl.disable(gl.BLEND);

    gl.useProgram(this.simulation);
    gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer);
    gl.viewport(0, 0, GRID_WIDTH, GRID_HEIGHT);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, source.texture);
    const u = this.simUniforms;
    gl.uniform1i(u.uSource, 0);
    gl.uniform1f(u.uTime, timeSeconds);
    gl.uniform1f(u.uCurlScale, 2 * tuning.nebulaCurlScale);
    gl.uniform1f(u.uDissipation, tuning.nebulaDissipation);
    gl.uniform1f(u.uInject, tuning.nebulaInject);
    gl.uniform1f(u.uBass, state.bass * tuning.lowImpact);
    gl.uniform1fv(u.uBands, state.bands, 0, BAND_COUNT);
    gl.uniform2f(u.uVortex, state.vortexX, state.vortexY);
    gl.uniform1f(u.uVortexAmp, state.vortexAmp);
    gl.uniform1f(u.uReadScale, READ_SCALE);
    gl.uniform1f(u.uWriteScale, WRITE_SCALE);
    gl.uniform1f(u.uFrameScale, frameScale);
    gl.drawArrays(gl.TRIANGLES, 0, 3);

    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.useProgram(this.display);
    gl.bindTexture(gl.TEXTURE_2D, target.texture);
    const d = this.displayUniforms;
    gl.uniform1i(d.uDye, 0);
    gl.uniform1f(d.uHigh, state.high * tuning.highImpact);
    gl.uniform1f(d.uReadScale, READ_SCALE);
    gl.uniform1f(d.uDither, state.derez);
    gl.uniform1f(d.uCellSize, cellSize);
    gl.drawArrays(gl.TRIANGLES, 0, 3);

    gl.bindVertexArray(null);
    this.current = 1 - this.current;
  }

  dispose(): void {
    const gl = this.gl;
    for (const t of this.targets) {
      gl.deleteFramebuffer(t.framebuffer);
      gl.deleteTexture(t.texture);
    }
    this.targets = [];
    gl.deleteProgram(this.simulation);
    gl.deleteProgram(this.display);
    gl.deleteBuffer(this.triangle);
    gl.deleteVertexArray(this.vertexArray);
  }
}
