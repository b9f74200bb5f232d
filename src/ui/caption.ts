// A button's passing caption. One timer per button: a second press restarts the wait, so an
// earlier press's timer never puts the caption back while the newer one is still meant to show.

const timers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/** Shows `text` on the button, then `revert` after `ms`. */
export function flashCaption(btn: HTMLElement, text: string, revert: string, ms: number): void {
  clearTimeout(timers.get(btn));
  btn.textContent = text;
  timers.set(btn, setTimeout(() => { timers.delete(btn); btn.textContent = revert; }, ms));
}

/** A caption that stays until the outcome is known (a pending "…") stops any earlier revert. */
export function holdCaption(btn: HTMLElement, text: string): void {
  clearTimeout(timers.get(btn));
  timers.delete(btn);
  btn.textContent = text;
}
