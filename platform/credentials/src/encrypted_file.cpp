// The fallback store: one AES-256-GCM sealed file per secret, its key in a file beside it.
//
// The key file keeps the secret out of anything that copies or reads one file alone (web
// storage, a backup of the data folder's text files, a log): it is the same protection as the
// per-user data protection of other systems, not protection from the user's own processes.
#include "platform/credentials.hpp"

#include "platform/atomic_file.hpp"
#include "platform/user_file.hpp"
#include "shell/try.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform::credentials {

namespace {

constexpr std::string_view kMagic = "VTS1";
constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

using Key = std::array<unsigned char, kKeyBytes>;

Error failure(std::string message) { return Error{false, std::move(message)}; }

std::string errno_text() { return std::strerror(errno); }

// A file of ours that nobody else may read or replace.
std::expected<void, Error> check_private(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failure(path.string() + ": " + errno_text()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure(path.string() + " is not a regular file"));
  if (st.st_uid != ::geteuid()) return std::unexpected(failure(path.string() + " belongs to another user"));
  if (st.st_mode & 077) return std::unexpected(failure(path.string() + " is open to other users"));
  return {};
}

// A folder of ours that nobody else may enter or replace.
std::expected<void, Error> check_private_folder(const fs::path& folder) {
  if (is_private_folder(folder)) return {};
  return std::unexpected(failure(folder.string() + " is not a private folder of this user"));
}

std::expected<void, Error> ensure_folder(const fs::path& folder) {
  if (auto made = create_folders(folder); !made)
    return std::unexpected(failure("cannot create " + folder.string() + ": " + made.error().message()));
  // A folder of ours that others may enter is closed; one of another user, or a link, is not used.
  struct stat st {};
  if (!is_private_folder(folder) && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid())
    ::chmod(folder.c_str(), 0700);
  return check_private_folder(folder);
}

std::expected<std::string, Error> read_private(const fs::path& path, std::size_t limit) {
  VANTOREL_TRY(check_private(path));
  auto data = read_own_file(path, limit);
  if (!data) return std::unexpected(failure(data.error().text));
  return std::move(*data);
}

// Replaced whole with mode 0600, so a reader sees the old file or the new one, never a part; on
// the disk before the call returns, since a key lost to a power cut loses the secret it opens.
std::expected<void, Error> write_private(const fs::path& path, std::string_view data) {
  if (auto ok = write_file_atomic(path, data, {.mode = 0600, .sync = true}); !ok)
    return std::unexpected(failure("cannot write " + path.string() + ": " + ok.error().message()));
  return {};
}

std::expected<void, Error> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(failure("cannot remove " + path.string() + ": " + errno_text()));
  return {};
}

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The associated data binds a sealed file to its application and name: a file copied under
// another name does not open.
std::string associated_data(std::string_view application, std::string_view name) {
  std::string aad(application);
  aad.push_back('\0');
  aad.append(name);
  return aad;
}

std::expected<std::string, Error> seal(const Key& key, std::string_view aad, std::string_view secret) {
  std::array<unsigned char, kNonceBytes> nonce{};
  if (RAND_bytes(nonce.data(), nonce.size()) != 1) return std::unexpected(failure("no random bytes for a nonce"));
  CipherContext c;
  std::string out(kMagic);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const auto tag_at = out.size();
  out.append(kTagBytes, '\0');
  const auto body_at = out.size();
  out.append(secret.size(), '\0');
  int len = 0;
  auto* body = reinterpret_cast<unsigned char*>(out.data() + body_at);
  const bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                                    static_cast<int>(secret.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, body + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + tag_at) == 1;
  if (!ok) return std::unexpected(failure("the secret could not be encrypted"));
  return out;
}

std::expected<std::string, Error> open_sealed(const Key& key, std::string_view aad, std::string_view sealed) {
  const auto header = kMagic.size() + kNonceBytes + kTagBytes;
  if (sealed.size() < header || !sealed.starts_with(kMagic))
    return std::unexpected(failure("the stored secret is not in a form this program wrote"));
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kMagic.size());
  std::string tag(sealed.substr(kMagic.size() + kNonceBytes, kTagBytes));
  const auto body = sealed.substr(header);
  std::string out(body.size(), '\0');
  CipherContext c;
  int len = 0;
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                  EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(c.ctx, plain, &len, reinterpret_cast<const unsigned char*>(body.data()),
                                    static_cast<int>(body.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, plain + len, &len) == 1;
  if (!ok) return std::unexpected(failure("the stored secret does not open with its key"));
  return out;
}

class EncryptedFileStore final : public Store {
 public:
  EncryptedFileStore(fs::path folder, std::string application)
      : folder_(std::move(folder)), application_(std::move(application)) {}

  std::expected<void, Error> save(std::string_view name, std::string_view secret) override {
    if (!valid_name(name)) return std::unexpected(failure("invalid secret name"));
    if (secret.size() > kMaxSecretBytes) return std::unexpected(failure("the secret is too long to store"));
    VANTOREL_TRY(ensure_folder(folder_));
    auto key = VANTOREL_TRY(usable_key(name));
    auto sealed = VANTOREL_TRY(seal(key, associated_data(application_, name), secret));
    return write_private(secret_path(name), sealed);
  }

  std::expected<std::optional<std::string>, Error> load(std::string_view name) override {
    if (!valid_name(name)) return std::unexpected(failure("invalid secret name"));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(secret_path(name), ec))) return std::optional<std::string>{};
    VANTOREL_TRY(check_private_folder(folder_));
    auto key = VANTOREL_TRY(read_key(name));
    auto sealed = VANTOREL_TRY(read_private(secret_path(name), kMaxSecretBytes + 64));
    auto secret = VANTOREL_TRY(open_sealed(key, associated_data(application_, name), sealed));
    return std::optional<std::string>{std::move(secret)};
  }

  std::expected<void, Error> erase(std::string_view name) override {
    if (!valid_name(name)) return std::unexpected(failure("invalid secret name"));
    // The key goes too: a copy of the sealed file left anywhere no longer opens.
    VANTOREL_TRY(remove_file(secret_path(name)));
    return remove_file(key_path(name));
  }

  // The temporaries of "<name>.secret" and "<name>.key" that a killed save left in the folder.
  std::vector<std::string> remove_leftovers() override {
    return remove_leftover_temporaries(folder_, [](std::string_view file) {
      for (std::string_view kind : {".secret", ".key"})
        if (file.ends_with(kind) && valid_name(file.substr(0, file.size() - kind.size()))) return true;
      return false;
    });
  }

 private:
  fs::path secret_path(std::string_view name) const { return folder_ / (std::string(name) + ".secret"); }
  fs::path key_path(std::string_view name) const { return folder_ / (std::string(name) + ".key"); }

  std::expected<Key, Error> read_key(std::string_view name) const {
    auto text = VANTOREL_TRY(read_private(key_path(name), kKeyBytes));
    if (text.size() != kKeyBytes) return std::unexpected(failure(key_path(name).string() + " is not a key"));
    Key key{};
    std::memcpy(key.data(), text.data(), kKeyBytes);
    return key;
  }

  // The key beside the secret when it is sound, else a new one in its place.
  std::expected<Key, Error> usable_key(std::string_view name) const {
    if (auto key = read_key(name)) return key;
    Key key{};
    if (RAND_bytes(key.data(), key.size()) != 1) return std::unexpected(failure("no random bytes for a key"));
    VANTOREL_TRY(remove_file(key_path(name)));
    VANTOREL_TRY(
        write_private(key_path(name), std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
    return key;
  }

  fs::path folder_;
  std::string application_;
};

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

std::unique_ptr<Store> encrypted_file_store(fs::path folder, std::string application) {
  return std::make_unique<EncryptedFileStore>(std::move(folder), std::move(application));
}

}  // namespace platform::credentials
