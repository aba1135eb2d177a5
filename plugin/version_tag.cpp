// The plug-in's version where a host can find it in the file, as what(1) reads
// "@(#)" tags: the eight exports are the whole interface, so it is no symbol.
// The Windows builds carry it in their version resource as well.
namespace {
[[gnu::used]] const char VERSION_TAG[] = "@(#)quarvel.wcx " QUARVEL_VERSION;
}
