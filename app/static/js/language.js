// The page's language (Turkish unless the visitor chose English, remembered in storage) and the
// lookup of its texts.
import { readStored, writeStored } from "./storage.js";
import { TEXTS } from "./texts.js";

const LANG_KEY = "vyrel.lang";

let lang = "tr";

export function language() {
  return lang;
}

// The text `key` in the page's language (Turkish where English lacks it), with {name} filled from vars;
// with vars.n = 1, the key's "_one" form where the language has one.
export function t(key, vars) {
  return textIn(lang, key, vars);
}

export function textIn(language, key, vars) {
  const texts = TEXTS[language];
  let text = vars && vars.n === 1 && texts[`${key}_one`] !== undefined ? texts[`${key}_one`] : texts[key];
  if (text === undefined) text = TEXTS.tr[key];
  if (text === undefined) return key;
  if (vars) text = text.replace(/\{(\w+)\}/g, (m, name) => (name in vars ? String(vars[name]) : m));
  return text;
}

export function pct(n) {
  return t("pct", { n });
}

export function loadLanguage() {
  lang = readStored(LANG_KEY) === "en" ? "en" : "tr";
}

export function setLanguage(choice) {
  lang = choice === "en" ? "en" : "tr";
  writeStored(LANG_KEY, lang);
}

// The document's own texts: its language, title, every [data-i18n] element and the language button.
export function applyLanguage() {
  document.documentElement.lang = lang;
  document.title = t("title");
  for (const node of document.querySelectorAll("[data-i18n]")) {
    node.textContent = t(node.dataset.i18n);
  }
  // Shown: a globe and the other language's code; heard: the code, then what the button does.
  const globe = document.createElement("span");
  globe.setAttribute("aria-hidden", "true");
  globe.textContent = "🌐 ";
  const spoken = document.createElement("span");
  spoken.className = "sr-only";
  spoken.textContent = ` — ${t("lang_btn_label")}`;
  const button = document.getElementById("lang-btn");
  button.replaceChildren(globe, t("lang_btn"), spoken);
  button.setAttribute("lang", lang === "tr" ? "en" : "tr");
}
