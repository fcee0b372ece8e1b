// The maker's emblem on its 260 x 200 box, drawn like the logo lockup's: a triangle with a
// chevron inside. The advanced panel's reverb lamp uses it only as a mask.

export const makerIconSvg =
  `<svg xmlns="http://www.w3.org/2000/svg" width="260" height="200" viewBox="0 0 260 200">`
  + `<g fill="none" stroke="#fff" stroke-width="13" stroke-linejoin="round" stroke-linecap="round">`
  + `<path d="M130 12 L230 190 L30 190 Z"/><path d="M80 190 L130 100 L180 190"/></g>`
  + `</svg>`;

export const makerIconUrl = `url("data:image/svg+xml;charset=utf-8,${encodeURIComponent(makerIconSvg)}")`;
