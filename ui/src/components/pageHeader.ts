// A page's header, which stays at the top while the page scrolls under it. Its background is
// opaque and it filters nothing behind it: a see-through header lets the page's texts read
// through its title, and a backdrop filter is painted again with every frame of whatever moves
// under it.
export const PAGE_HEADER = "sticky top-0 z-10 border-b border-border/40 bg-background px-6 py-4";
