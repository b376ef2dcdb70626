// Smaller copies of pictures and PDF files: which entries can be reduced, and the two dialogs.
export { ReduceHost, showReduceImages, showReducePdf, type ReduceRequest } from "./ReduceDialogs";
export { reducibleImage, reduciblePdf } from "./model";
