// The lock screen's globe of dots: points on a sphere by the golden-angle spiral, one turn in 128 s.

export const GLOBE_POINTS = 3000;
export const GLOBE_TURN_MS = 128_000;

/** N points on the unit sphere as [x, y, z], packed. */
export function spherePoints(n = GLOBE_POINTS): Float64Array {
  const out = new Float64Array(n * 3);
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < n; i++) {
    const y = n === 1 ? 0 : 1 - (2 * i) / (n - 1);
    const r = Math.sqrt(Math.max(0, 1 - y * y));
    const a = i * golden;
    out[i * 3] = Math.cos(a) * r;
    out[i * 3 + 1] = y;
    out[i * 3 + 2] = Math.sin(a) * r;
  }
  return out;
}

export const turnAngle = (elapsedMs: number): number => (elapsedMs / GLOBE_TURN_MS) * 2 * Math.PI;

/** Draws the sphere turned by `theta` on a canvas of `w` × `h` device pixels. */
export function drawGlobe(
  ctx: CanvasRenderingContext2D,
  points: Float64Array,
  theta: number,
  w: number,
  h: number,
  color: string,
  dpr: number,
): void {
  ctx.clearRect(0, 0, w, h);
  if (!color) return;
  const R = 0.48 * Math.min(w, h);
  const cx = w / 2;
  const cy = h / 2;
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const minRadius = 0.3 * dpr;
  ctx.fillStyle = color;
  for (let i = 0; i < points.length; i += 3) {
    const x = points[i];
    const y = points[i + 1];
    const z = points[i + 2];
    const xr = x * cos - z * sin;
    const c = (x * sin + z * cos + 1) / 2;
    ctx.globalAlpha = 0.1 + 0.55 * c;
    ctx.beginPath();
    ctx.arc(cx + xr * R, cy - y * R, Math.max(minRadius, R * (0.0012 + 0.002 * c)), 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}
