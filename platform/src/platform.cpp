// The platform library's modules add their sources from their own folders.
namespace platform {
int module_count() { return 8; }
}  // namespace platform
