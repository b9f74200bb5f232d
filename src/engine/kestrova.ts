// The engine's own configuration (the level watch reads it).
import type { FibEngineConfig } from './types';

export type { FibEngineConfig } from './types';

export const DEFAULT_CONFIG: Readonly<FibEngineConfig> = {
  atrPeriod: 14,
  confirmSizeAtr: 0.5,
  slBufferAtr: 0.1,
  minStopAtr: 0.5,
  minRr: 1.2,
};
