export { Composer, type CloseMode, type ComposerProps } from "./Composer";
export { RecipientInput, type RecipientInputProps } from "./RecipientInput";
