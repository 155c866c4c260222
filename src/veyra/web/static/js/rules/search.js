// The one binary search of the page.

// The first position in [0, length) at which `holds(i)` is true, for a
// test that stays true once it is (length when it never is).
export function firstWhere(length, holds) {
    let lo = 0;
    let hi = length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (holds(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}
