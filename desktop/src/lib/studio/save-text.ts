/**
 * Hands a finished set-list text to the back end, which checks it, asks the
 * user where to save it and writes it. The answer is true when the file was
 * saved and false when the save dialog was cancelled; a refusal arrives as the
 * back end's message text and is passed on unchanged.
 */
import { invoke } from "./runtime";

export function saveSetList(contents: string, filename: string): Promise<boolean> {
  return invoke<boolean>("studio_save_set_list", { contents, filename });
}
