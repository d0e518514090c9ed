// Included last by a file that uses Xlib: takes back the macros Xlib defines
// under common words, since the file may share a unity unit with files after
// it. No include guard: each such file includes it at its end.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
