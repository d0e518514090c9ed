// The assistant's conversation as the page shows it: each question with the
// documents attached to it, and each chosen provider's reply to it.

export interface Attachment {
  name: string;
  text: string;
}
export type ReplyStatus = "streaming" | "done" | "error" | "cancelled";
export interface Reply {
  // The request it answers.
  req: string;
  text: string;
  status: ReplyStatus;
  model: string;
  error?: string;
  stop?: string;
}
export interface Turn {
  prompt: string;
  attachments: Attachment[];
  // By provider id.
  replies: Record<string, Reply>;
}
