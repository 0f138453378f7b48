// Placeholder so that a subsystem library with no sources yet still builds.
namespace vendrix_empty_unit {}
