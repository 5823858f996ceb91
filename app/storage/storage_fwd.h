#pragma once
// The stores other headers name by reference only, declared without their definitions.

namespace nerovik::storage {
class BlobStore;
class CredentialStore;
class PreferencesFile;
class PreferencesStore;
}  // namespace nerovik::storage
