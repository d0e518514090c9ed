import { getClient, type Client } from "../client";

type Method<K extends keyof Client> = Client[K] extends (...args: infer A) => infer R ? (...args: A) => R : never;

// One of the node client's calls as a function of a domain module: it asks
// for the page's client each time, so that the shell's, the preview's or a
// test's serves.
export function nodeCall<K extends keyof Client>(name: K): Method<K> {
  return (async (...args: unknown[]) => {
    const client = await getClient();
    return (client[name] as (...a: unknown[]) => unknown).apply(client, args);
  }) as Method<K>;
}
