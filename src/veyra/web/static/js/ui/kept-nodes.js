// The node of each item of a list, made once and kept while the item stays
// in the list, so that a new list moves nodes instead of making them again
// (and one that holds the focus keeps it). `keyOf(item)` must say what the
// node shows, or the owner brings kept nodes up to date itself.

export class KeptNodes {
    constructor(keyOf, make) {
        this.keyOf = keyOf;
        this.make = make;
        this.nodes = new Map();
    }

    // The item's node, made when first needed.
    node(item) {
        const key = this.keyOf(item);
        let node = this.nodes.get(key);
        if (!node) {
            node = this.make(item);
            this.nodes.set(key, node);
        }
        return node;
    }

    // Drops the nodes of items no longer in `items`.
    keepOnly(items) {
        const keep = new Set(items.map(this.keyOf));
        for (const key of this.nodes.keys()) if (!keep.has(key)) this.nodes.delete(key);
    }

    forEach(fn) {
        this.nodes.forEach(fn);
    }
}
