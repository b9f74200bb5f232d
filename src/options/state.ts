// What the settings page keeps while it is open, and its controls, bound once by id.
import { $ } from '../ui/dom';

/** Largest custom sound accepted; it travels inside every settings message as a data URL. */
export const MAX_SOUND_BYTES = 1048576;

export const page = {
  /** Data URL of the custom sound, loaded or freshly read; "" when there is none. */
  customSoundData: '',
  /** True once "getSettings" answered with a settings record: before that the controls hold no settings. */
  loaded: false,
  /** True while the last "getSettings" failed: the page says so until a retry loads. */
  loadFailed: false,
  /** Number of the latest file choice; an older read that ends late is dropped. */
  uploadSeq: 0,
  /** Number of the latest "setSettings" sent; only its outcome is reported. */
  saveSeq: 0,
};

type Input = HTMLInputElement;
type Select = HTMLSelectElement;

export interface Controls {
  fibMinScore: Input; fibMinScoreVal: HTMLElement;
  fibAdxMin: Input; fibAdxMinVal: HTMLElement;
  fibMinRr: Input; fibTrendSel: Select; fibMinTf: Select;
  boMinScore: Input; boMinScoreVal: HTMLElement;
  boMinTouches: Select; boMinRr: Input; boTrendSel: Select;
  patEngulf: Input; patHammer: Input; patDoji: Input; patNotify: Input;
  patTrendSel: Select; patMinTf: Select;
  chromeNotif: Input;
  soundMode: Select; soundPreview: HTMLButtonElement;
  customSoundRow: HTMLElement; soundFile: Input; soundInfo: HTMLElement;
  acctSize: Input; riskPct: Input;
  dateFmt: Select; shareLayoutSel: Select;
  closeBtn: HTMLButtonElement; save: HTMLButtonElement; saveMsg: HTMLElement;
}

const IDS: ReadonlyArray<keyof Controls> = [
  'fibMinScore', 'fibMinScoreVal', 'fibAdxMin', 'fibAdxMinVal', 'fibMinRr', 'fibTrendSel', 'fibMinTf',
  'boMinScore', 'boMinScoreVal', 'boMinTouches', 'boMinRr', 'boTrendSel',
  'patEngulf', 'patHammer', 'patDoji', 'patNotify', 'patTrendSel', 'patMinTf',
  'chromeNotif', 'soundMode', 'soundPreview', 'customSoundRow', 'soundFile', 'soundInfo',
  'acctSize', 'riskPct', 'dateFmt', 'shareLayoutSel', 'closeBtn', 'save', 'saveMsg',
];

export let ui: Controls;

export function bindControls(): void {
  const found: Partial<Record<keyof Controls, HTMLElement>> = {};
  for (const id of IDS) found[id] = $(id);
  ui = found as Controls;
}
