// The texts of the extension's pages, from _locales/ in the browser's language (Portuguese by
// default): an element with a data-i18n attribute gets the text it names, and scripts take the
// texts they compose through `text`.
const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);

/**
 * @param {string} name  a message of _locales/<locale>/messages.json
 * @param {string[]} [values]  its placeholders' values, in order
 * @returns {string}
 */
export function text(name, values) {
  return api.i18n.getMessage(name, values);
}

/** The language the texts are in (e.g. "pt-BR"), as a lang attribute and a date format take it. */
export function language() {
  return text('lang');
}

/**
 * Fills every element of the page that names its text, and the page's language.
 * @param {Document} page
 */
export function localize(page) {
  page.documentElement.lang = language();
  page.querySelectorAll('[data-i18n]').forEach((element) => {
    element.textContent = text(/** @type {HTMLElement} */ (element).dataset.i18n ?? '');
  });
}
