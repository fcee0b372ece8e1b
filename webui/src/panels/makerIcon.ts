// The maker's emblem on its 260 x 200 box: a triangle with a triangular opening and a bar
// through it. The advanced panel's reverb lamp uses it only as a mask.

export const makerIconSvg =
  `<svg xmlns="http://www.w3.org/2000/svg" width="260" height="200" viewBox="0 0 260 200">`
  + `<path fill="#fff" fill-rule="evenodd" d="M130 6 L254 194 L6 194 Z M130 62 L84 152 L176 152 Z"/>`
  + `<rect fill="#fff" x="106" y="118" width="48" height="12" rx="2"/>`
  + `</svg>`;

export const makerIconUrl = `url("data:image/svg+xml;charset=utf-8,${encodeURIComponent(makerIconSvg)}")`;
