// Pattern watch and recent alerts.
export function renderPatterns(): void {}
export function renderHistory(): void {}
