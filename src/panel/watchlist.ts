// Watchlist editors: strategies, pinned swings, timeframes.
export function renderStrategies(): void {}
export function renderLevelWatch(): void {}
export function renderTfs(): void {}
