// The maker's addresses shown in the About panel; they begin with the editor's allowed link prefixes.
const query = "utm_source=nimbrel&utm_medium=plugin&utm_content=about_panel";
export const makerHomeUrl = `https://orlavane.example/?${query}`;
export const makerSupportUrl = `https://orlavane.example/support?${query}`;
export const makerHomeText = "ORLAVANE.EXAMPLE";
export const makerSupportText = "ORLAVANE.EXAMPLE/SUPPORT";
