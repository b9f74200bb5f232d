// A 2D context that records what is drawn, with the style in force at each call. A code unit of
// text measures half the font's pixel size, so positions can be worked out by hand.

export interface Call {
  op: string;
  args: number[];
  text?: string;
  fill: string;
  stroke: string;
  lineWidth: number;
  dash: number[];
  alpha: number;
  font: string;
  align: string;
  /** Translation in force (the share card moves the origin to its chart box). */
  tx: number;
  ty: number;
}

interface State {
  fillStyle: string;
  strokeStyle: string;
  lineWidth: number;
  dash: number[];
  globalAlpha: number;
  font: string;
  textAlign: string;
  textBaseline: string;
  tx: number;
  ty: number;
}

export class RecordingContext {
  calls: Call[] = [];
  private st: State = {
    fillStyle: '#000000', strokeStyle: '#000000', lineWidth: 1, dash: [], globalAlpha: 1,
    font: '10px sans-serif', textAlign: 'start', textBaseline: 'alphabetic', tx: 0, ty: 0,
  };
  private stack: State[] = [];
  /** Path points since the last beginPath, for strokes and fills. */
  private path: Array<{ op: string; args: number[] }> = [];

  get fillStyle() { return this.st.fillStyle; }
  set fillStyle(v: string) { this.st.fillStyle = v; }
  get strokeStyle() { return this.st.strokeStyle; }
  set strokeStyle(v: string) { this.st.strokeStyle = v; }
  get lineWidth() { return this.st.lineWidth; }
  set lineWidth(v: number) { this.st.lineWidth = v; }
  get globalAlpha() { return this.st.globalAlpha; }
  set globalAlpha(v: number) { this.st.globalAlpha = v; }
  get font() { return this.st.font; }
  set font(v: string) { this.st.font = v; }
  get textAlign() { return this.st.textAlign; }
  set textAlign(v: string) { this.st.textAlign = v; }
  get textBaseline() { return this.st.textBaseline; }
  set textBaseline(v: string) { this.st.textBaseline = v; }

  private rec(op: string, args: number[], text?: string): void {
    const s = this.st;
    this.calls.push({
      op, args, text, fill: s.fillStyle, stroke: s.strokeStyle, lineWidth: s.lineWidth, dash: [...s.dash],
      alpha: s.globalAlpha, font: s.font, align: s.textAlign, tx: s.tx, ty: s.ty,
    });
  }

  save() { this.stack.push({ ...this.st, dash: [...this.st.dash] }); this.rec('save', []); }
  restore() { const s = this.stack.pop(); if (s) this.st = s; this.rec('restore', []); }
  setLineDash(d: number[]) { this.st.dash = [...d]; }
  getLineDash() { return [...this.st.dash]; }
  translate(x: number, y: number) { this.st.tx += x; this.st.ty += y; this.rec('translate', [x, y]); }
  setTransform(...a: number[]) { this.rec('setTransform', a); }
  scale(x: number, y: number) { this.rec('scale', [x, y]); }
  beginPath() { this.path = []; }
  closePath() {}
  moveTo(x: number, y: number) { this.path.push({ op: 'moveTo', args: [x, y] }); }
  lineTo(x: number, y: number) { this.path.push({ op: 'lineTo', args: [x, y] }); }
  arcTo(...a: number[]) { this.path.push({ op: 'arcTo', args: a }); }
  rect(x: number, y: number, w: number, h: number) { this.path.push({ op: 'rect', args: [x, y, w, h] }); }
  arc(...a: number[]) { this.path.push({ op: 'arc', args: a }); }
  ellipse(...a: number[]) { this.path.push({ op: 'ellipse', args: a }); }
  clip() { for (const p of this.path) this.rec(`clip:${p.op}`, p.args); }
  stroke() { for (const p of this.path) this.rec(`stroke:${p.op}`, p.args); }
  fill() { for (const p of this.path) this.rec(`fill:${p.op}`, p.args); }
  fillRect(x: number, y: number, w: number, h: number) { this.rec('fillRect', [x, y, w, h]); }
  strokeRect(x: number, y: number, w: number, h: number) { this.rec('strokeRect', [x, y, w, h]); }
  fillText(t: string, x: number, y: number, maxW?: number) {
    this.rec('fillText', maxW === undefined ? [x, y] : [x, y, maxW], t);
  }
  measureText(t: string) {
    const px = Number(/(\d+(?:\.\d+)?)px/.exec(this.st.font)?.[1] ?? 10);
    return { width: (t.length * px) / 2 };
  }

  asContext(): CanvasRenderingContext2D {
    return this as unknown as CanvasRenderingContext2D;
  }

  texts(): Call[] {
    return this.calls.filter((c) => c.op === 'fillText');
  }

  text(prefix: string): Call | undefined {
    return this.texts().find((c) => c.text!.startsWith(prefix));
  }

  /** Horizontal segments stroked: moveTo/lineTo pairs with equal y. */
  hlines(): Array<{ x0: number; x1: number; y: number; c: Call }> {
    const out: Array<{ x0: number; x1: number; y: number; c: Call }> = [];
    for (let i = 0; i + 1 < this.calls.length; i++) {
      const a = this.calls[i]!;
      const b = this.calls[i + 1]!;
      if (a.op === 'stroke:moveTo' && b.op === 'stroke:lineTo' && a.args[1] === b.args[1]) {
        out.push({ x0: a.args[0]!, x1: b.args[0]!, y: a.args[1]!, c: a });
      }
    }
    return out;
  }
}
