// The large chart view: one setup's chart as large as its frame, with copy, download, share and
// refresh. The panel hands it the setup under `viewSetup`.
import { copyImage, closeView, download, refresh, share } from './actions';
import { bindElements, resetPage, ui } from './state';
import { init, render } from './view';

export { flash, sharePng } from './actions';
export { init, loadCandles, render } from './view';
export { send } from './messaging';

export function runChartView(): Promise<void> {
  bindElements();
  resetPage();
  ui.copyImgBtn.addEventListener('click', () => void copyImage(ui.copyImgBtn));
  ui.dlBtn.addEventListener('click', () => void download(ui.dlBtn));
  ui.shareBtn.addEventListener('click', () => void share(ui.shareBtn));
  ui.viewRefresh.addEventListener('click', () => void refresh());
  ui.closeBtn.addEventListener('click', () => void closeView());
  window.addEventListener('resize', () => render());
  return init();
}
