// Loads the viewer's page in headless chromium (software WebGL) through
// puppeteer-core, as a person would, and prints what it found as one JSON line:
//   node view_page.mjs NODE_MODULES CHROMIUM URL SHOT_PREFIX [recording]
// where NODE_MODULES holds puppeteer-core.
// The screenshots are read back in the same browser (an image drawn onto a 2D
// canvas of a blank page) to count the points' pixels and their colours.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [modules, chromium, url, shotPrefix, kind] = process.argv.slice(2);
const puppeteer = createRequire(path.join(modules, 'loader.js'))('puppeteer-core');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tervox-view-browser-'));
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--no-default-browser-check', '--disable-default-apps', '--disable-extensions', '--mute-audio',
  `--user-data-dir=${profile}`, '--window-size=1280,800'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const result = { requests: [], errors: [] };
let browser;
try {
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, defaultViewport: { width: 1280, height: 800 } });
  const page = await browser.newPage();
  page.on('request', (r) => result.requests.push(r.url()));
  page.on('pageerror', (e) => result.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') result.errors.push(m.text()); });
  await page.goto(url, { waitUntil: 'load', timeout: 20000 });
  await page.waitForFunction(() => window.tervoxView && window.tervoxView.stats().frames >= 1, { timeout: 30000 });
  if (kind === 'recording') {
    // The page's own controls: pause, seek back to frame 3 (the recording may have
    // ended before the page came), which shows it and stays paused, then step a frame.
    const stats = () => window.tervoxView.stats();
    await page.click('#pause');
    await page.waitForFunction(() => window.tervoxView.stats().paused, { timeout: 30000 });
    await page.evaluate(() => {
      const seek = document.getElementById('seek');
      seek.value = 3;
      seek.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => window.tervoxView.stats().frame === 3, { timeout: 30000 });
    result.seekFrame = await page.evaluate(stats).then((s) => s.frame);
    await page.click('#step');
    await page.waitForFunction(() => window.tervoxView.stats().frame === 4, { timeout: 30000 });
    // Paused, nothing comes after the step.
    await new Promise((r) => setTimeout(r, 500));
    const after = await page.evaluate(stats);
    result.stepFrame = after.frame;
    result.pausedAfterStep = after.paused;
    await page.click('#pause'); // now "play"
  } else {
    await page.waitForFunction(() => window.tervoxView.stats().frames >= 2, { timeout: 30000 });
  }
  // Let the last frame reach the canvas.
  await new Promise((r) => setTimeout(r, 300));
  result.stats = await page.evaluate(() => window.tervoxView.stats());

  const pictures = {};
  for (const mode of ['range', 'echo']) {
    await page.evaluate((m) => window.tervoxView.setColour(m), mode);
    if (kind === 'recording') await page.evaluate(() => window.tervoxView.view('top'));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const file = `${shotPrefix}-${mode}.png`;
    await page.screenshot({ path: file });
    pictures[mode] = fs.readFileSync(file).toString('base64');
  }
  result.overlay = await page.evaluate(() => ({
    state: document.getElementById('state').textContent,
    points: document.getElementById('points').textContent,
    legend: document.getElementById('legend-title').textContent,
    playback: !document.getElementById('playback').hidden,
  }));

  // The screenshots' pixels: those unlike the background, and a sum of their colours.
  const blank = await browser.newPage();
  await blank.goto('about:blank');
  result.pictures = {};
  for (const [mode, png] of Object.entries(pictures)) {
    result.pictures[mode] = await blank.evaluate(async (data) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + data;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      // The middle of the picture, clear of the panels at its edges.
      const x0 = Math.floor(img.width * 0.25), y0 = Math.floor(img.height * 0.2);
      const w = Math.floor(img.width * 0.5), h = Math.floor(img.height * 0.55);
      const px = g.getImageData(x0, y0, w, h).data;
      let lit = 0, r = 0, gr = 0, b = 0;
      const colours = new Set();
      for (let i = 0; i < px.length; i += 4) {
        if (Math.abs(px[i] - 16) + Math.abs(px[i + 1] - 19) + Math.abs(px[i + 2] - 24) < 24) continue;
        ++lit;
        r += px[i]; gr += px[i + 1]; b += px[i + 2];
        colours.add((px[i] >> 4) * 256 + (px[i + 1] >> 4) * 16 + (px[i + 2] >> 4));
      }
      return { lit, share: lit / (w * h), mean: lit ? [r / lit, gr / lit, b / lit] : [0, 0, 0], colours: colours.size };
    }, png);
  }
} catch (e) {
  result.failure = String(e && e.stack || e);
} finally {
  if (browser) await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
