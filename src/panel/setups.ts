// Live setup cards.
export function renderSetups(): void {}
