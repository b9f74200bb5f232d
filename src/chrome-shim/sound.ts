// The alert sound, played on the main page when the scanner asks for it.

import type { MessageListener } from '../runtime/types';

export const alertSoundListener: MessageListener = (msg) => {
  if (msg?.type !== 'playSound' || typeof msg.src !== 'string' || !msg.src) return undefined;
  const audio = new Audio(new URL(msg.src, location.href).href);
  // A sound that cannot start is left to the unhandled-rejection log; the sender is not told.
  void audio.play();
  return undefined;
};
