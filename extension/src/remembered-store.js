// The remembered grants' storage: the extension origin's own IndexedDB, which content scripts
// (they run in the pages' origins) cannot open, in Chromium and in Firefox alike.
const databaseName = 'quillory';
const storeName = 'grants';

/**
 * @param {IDBFactory} factory  the background's indexedDB
 * @returns {import('./grants.js').RememberedStore}
 */
export function indexedDbStore(factory) {
  /** @type {Promise<IDBDatabase>} */
  const database = new Promise((resolve, reject) => {
    const opening = factory.open(databaseName, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(storeName, { keyPath: 'key' });
    opening.onsuccess = () => resolve(opening.result);
    opening.onerror = () => reject(opening.error);
  });
  /**
   * @param {IDBTransactionMode} mode
   * @param {(store: IDBObjectStore) => IDBRequest} act
   * @returns {Promise<any>}
   */
  const run = async (mode, act) => {
    const db = await database;
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(storeName, mode);
      const request = act(transaction.objectStore(storeName));
      transaction.oncomplete = () => resolve(request.result);
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  };
  return {
    load: () => run('readonly', (store) => store.getAll()),
    put: async (grant) => { await run('readwrite', (store) => store.put(grant)); },
    remove: async (key) => { await run('readwrite', (store) => store.delete(key)); },
  };
}
