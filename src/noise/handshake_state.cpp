/*
 * Drives one side of a Noise handshake by walking the pattern's token list for the current
 * message. Creation checks the configured keys against the pattern and seeds the symmetric state;
 * writes and reads then alternate, each feeding public keys, DH results and the pre-shared key
 * into that state in token order. Both peers must make the same mixes in the same order, or the
 * next tag fails to verify. Refusals made before the first token change nothing, while a failure
 * during the tokens ends the handshake and wipes its secrets. Splitting comes last and works once.
 */
#include "noise/handshake_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vhb::noise {

// Every member wipes or frees its own secrets.
HandshakeState::~HandshakeState() = default;

NoiseResult<HandshakeState> HandshakeState::create(const HandshakeConfig& config) { return create_impl(config, {}); }

NoiseResult<HandshakeState> HandshakeState::create_with_fixed_ephemeral(
    const HandshakeConfig& config, std::span<const std::uint8_t> ephemeral_private) {
  // Refused here because create_impl takes an empty span to mean "generate a fresh key", which
  // would silently replace the fixed key the caller asked for.
  if (ephemeral_private.empty()) {
    return NoiseError::crypto("x25519: the fixed ephemeral key is empty");
  }
  return create_impl(config, ephemeral_private);
}

NoiseResult<HandshakeState> HandshakeState::create_impl(const HandshakeConfig& config,
                                                        std::span<const std::uint8_t> fixed_ephemeral) {
  auto pattern = parse_protocol_name(config.protocol_name);
  if (!pattern) {
    return pattern.error();
  }
  HandshakeState state;
  state.pattern_ = *pattern;
  state.protocol_name_ = std::string(config.protocol_name);
  state.role_ = config.role;

  // A non-null key pointer counts as given even if that PrivateKey is empty; share() then refuses
  // it with a crypto error.
  const bool static_given = !config.local_static_private.empty() || config.local_static_key != nullptr;
  if (!config.local_static_private.empty() && config.local_static_key != nullptr) {
    return NoiseError::protocol("give the local static key as bytes or as a prepared key, not both");
  }
  if (state.pattern_->has_static_keys) {
    if (!static_given) {
      return NoiseError::protocol(fmt::format("{} needs a local static private key", config.protocol_name));
    }
    auto key = config.local_static_key != nullptr ? config.local_static_key->share()
                                                  : PrivateKey::from_bytes(config.local_static_private);
    if (!key) {
      return key.error();
    }
    state.local_static_ = std::move(*key);
  } else if (static_given) {
    return NoiseError::protocol(fmt::format("{} takes no static key", config.protocol_name));
  }

  if (state.pattern_->has_psk) {
    if (config.psk.empty()) {
      return NoiseError::protocol(fmt::format("{} needs a pre-shared key", config.protocol_name));
    }
    // The length must be settled before the memcpy below, which copies kPskLength bytes whatever
    // the span holds.
    if (config.psk.size() != kPskLength) {
      return NoiseError::crypto(fmt::format("pre-shared key must be {} bytes, got {}", kPskLength, config.psk.size()));
    }
    std::memcpy(state.psk_.data(), config.psk.data(), kPskLength);
  } else if (!config.psk.empty()) {
    return NoiseError::protocol(fmt::format("{} takes no pre-shared key", config.protocol_name));
  }

  if (!fixed_ephemeral.empty()) {
    auto key = PrivateKey::from_bytes(fixed_ephemeral);
    if (!key) {
      return key.error();
    }
    state.fixed_ephemeral_ = std::move(*key);
  }

  // The protocol name must go in before the prologue. Both become part of the handshake hash, so
  // peers that differ in either one fail at the first authenticated ciphertext.
  if (auto r = state.symmetric_.initialize_symmetric(config.protocol_name); !r) {
    return r.error();
  }
  // None of the three patterns has pre-messages, so the prologue is all
  // that is mixed in before the first message.
  if (auto r = state.symmetric_.mix_hash(config.prologue); !r) {
    return r.error();
  }
  return state;
}

// The initiator writes messages 0 and 2, the responder message 1. For the responder at index 1,
// initiator_writes is false and so is the role test, so the two agree and it is its turn. The
// parity says nothing about whether messages remain; is_finished() answers that.
bool HandshakeState::is_write_turn() const noexcept {
  const bool initiator_writes = message_index_ % 2 == 0;
  return initiator_writes == (role_ == Role::Initiator);
}

// Also empty after a split or a failed message, since both reset the local static key.
std::optional<PublicKey> HandshakeState::local_static() const {
  if (local_static_.empty()) {
    return std::nullopt;
  }
  return local_static_.public_key();
}

// The order matters: a split handshake is also finished, so the split test comes first to give the
// more exact text, and the finished test precedes the turn tests because the parity means nothing
// past the last message.
NoiseResult<void> HandshakeState::check_turn(bool writing) const {
  if (split_done_) {
    return NoiseError::protocol("handshake already split into transport ciphers");
  }
  if (failed_) {
    return NoiseError::protocol("handshake failed earlier and cannot continue");
  }
  if (is_finished()) {
    return NoiseError::protocol("handshake already finished");
  }
  if (writing && !is_write_turn()) {
    return NoiseError::protocol("handshake message out of turn: the next message is the peer's");
  }
  if (!writing && is_write_turn()) {
    return NoiseError::protocol("handshake message out of turn: the next message is ours to write");
  }
  return {};
}

// A dry run of the tokens that tracks when a cipher key will exist, without touching the symmetric
// state. It reads the message at message_index_, so check_turn must have passed first. With
// 16-byte tags, the second XX message (e, ee, s, es) gives 32 for e, then 32 + 16 for s because ee
// has set a key, then 16 for the payload's tag: 96 bytes.
std::size_t HandshakeState::message_overhead() const {
  bool key = symmetric_.has_key();
  std::size_t length = 0;
  for (const Token token : pattern_->messages[message_index_].view()) {
    switch (token) {
      case Token::E:
        length += kDhLength;
        // Mirrors mix_ephemeral, which in psk patterns mixes the ephemeral key into the chaining
        // key and so sets a cipher key.
        if (pattern_->has_psk) {
          key = true;
        }
        break;
      // Whether s carries a tag depends on the tokens before it; a DH that follows it in the same
      // message comes too late.
      case Token::S: length += kDhLength + (key ? kTagLength : 0); break;
      case Token::EE:
      case Token::ES:
      case Token::SE:
      case Token::SS:
      case Token::Psk: key = true; break;
    }
  }
  // The payload's tag is counted even when the payload is empty.
  return length + (key ? kTagLength : 0);
}

NoiseResult<std::size_t> HandshakeState::write_message(std::span<const std::uint8_t> payload,
                                                       std::span<std::uint8_t> message_out) {
  if (auto r = check_turn(true); !r) {
    return r.error();
  }
  const std::size_t length = message_overhead() + payload.size();
  if (length > kMaxMessageLength) {
    return NoiseError::protocol(
        fmt::format("handshake message too long: {} bytes, the limit is {}", length, kMaxMessageLength));
  }
  if (message_out.size() < length) {
    return NoiseError::buffer_too_small(length, message_out.size());
  }
  // From here on the symmetric state changes and cannot be rolled back, so a failure is final; the
  // length and buffer checks therefore have to stay above this call.
  auto written = write_tokens(payload, message_out);
  if (!written) {
    failed_ = true;
    wipe_secrets();
    return written.error();
  }
  return written;
}

NoiseResult<std::vector<std::uint8_t>> HandshakeState::write_message(std::span<const std::uint8_t> payload) {
  // Checked here as well as in the call below, because message_overhead() needs a current message
  // to look at and a finished handshake has none.
  if (auto r = check_turn(true); !r) {
    return r.error();
  }
  // A message too long for the limit is refused by the call below.
  std::vector<std::uint8_t> message(std::min(message_overhead() + payload.size(), kMaxMessageLength));
  auto length = write_message(payload, message);
  if (!length) {
    return length.error();
  }
  message.resize(*length);
  return message;
}

NoiseResult<std::size_t> HandshakeState::read_message(std::span<const std::uint8_t> message,
                                                      std::span<std::uint8_t> payload_out) {
  if (auto r = check_turn(false); !r) {
    return r.error();
  }
  if (message.size() > kMaxMessageLength) {
    return NoiseError::protocol(
        fmt::format("handshake message too long: {} bytes, the limit is {}", message.size(), kMaxMessageLength));
  }
  const std::size_t overhead = message_overhead();
  if (message.size() < overhead) {
    return NoiseError::protocol(
        fmt::format("handshake message too short: {} bytes, at least {} expected", message.size(), overhead));
  }
  // The subtraction cannot wrap, since messages shorter than the overhead were refused just above.
  // A 100-byte message with an overhead of 96 needs room for 4 payload bytes.
  if (payload_out.size() < message.size() - overhead) {
    return NoiseError::buffer_too_small(message.size() - overhead, payload_out.size());
  }
  // Even a rejected message may already have been mixed into the hash and the keys, so another
  // attempt with a corrected message could not succeed.
  auto read = read_tokens(message, payload_out);
  if (!read) {
    failed_ = true;
    wipe_secrets();
    return read.error();
  }
  return read;
}

// The message's own size is enough room, as the payload is what remains after the overhead; the
// buffer is cut to the real length afterwards.
NoiseResult<std::vector<std::uint8_t>> HandshakeState::read_message(std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> payload(message.size());
  auto length = read_message(message, payload);
  if (!length) {
    return length.error();
  }
  payload.resize(*length);
  return payload;
}

// Relies on write_message having checked that `out` holds the whole message. Returns the bytes
// written, keys and tags included.
NoiseResult<std::size_t> HandshakeState::write_tokens(std::span<const std::uint8_t> payload,
                                                      std::span<std::uint8_t> out) {
  std::size_t position = 0;
  for (const Token token : pattern_->messages[message_index_].view()) {
    switch (token) {
      case Token::E: {
        // Moving the fixed key out leaves it empty, so it serves a single e token and a later one
        // would generate a fresh key.
        if (!fixed_ephemeral_.empty()) {
          local_ephemeral_ = std::move(fixed_ephemeral_);
        } else {
          auto key = PrivateKey::generate();
          if (!key) {
            return key.error();
          }
          local_ephemeral_ = std::move(*key);
        }
        const PublicKey& ephemeral_public = local_ephemeral_.public_key();
        std::memcpy(out.data() + position, ephemeral_public.data(), kDhLength);
        position += kDhLength;
        if (auto r = mix_ephemeral(ephemeral_public); !r) {
          return r.error();
        }
        break;
      }
      case Token::S: {
        if (local_static_.empty()) {
          return NoiseError::protocol("token s: no local static key");
        }
        // Writes 32 bytes while no cipher key exists and 32 plus the tag afterwards, so the
        // position advances by the returned length, not by kDhLength.
        auto n = symmetric_.encrypt_and_hash(local_static_.public_key(), out.subspan(position));
        if (!n) {
          return n;
        }
        position += *n;
        break;
      }
      case Token::EE:
      case Token::ES:
      case Token::SE:
      case Token::SS:
        if (auto r = mix_dh(token); !r) {
          return r.error();
        }
        break;
      case Token::Psk:
        if (auto r = symmetric_.mix_key_and_hash(psk_.span()); !r) {
          return r.error();
        }
        break;
    }
  }
  // The payload goes last so that it is protected by every key the tokens mixed in. An empty
  // payload still goes through: once a key exists, its tag authenticates the message.
  auto n = symmetric_.encrypt_and_hash(payload, out.subspan(position));
  if (!n) {
    return n;
  }
  position += *n;
  // Advanced only once the whole message is done; this is what passes the turn to the peer.
  ++message_index_;
  return position;
}

// The mirror of write_tokens: the same mixes in the same order, with decryption where the writer
// encrypts. Returns the payload's length, not the bytes consumed.
NoiseResult<std::size_t> HandshakeState::read_tokens(std::span<const std::uint8_t> message,
                                                     std::span<std::uint8_t> payload_out) {
  // The caller has checked that the message holds every token's bytes.
  std::size_t position = 0;
  for (const Token token : pattern_->messages[message_index_].view()) {
    switch (token) {
      case Token::E: {
        PublicKey ephemeral_public;
        std::memcpy(ephemeral_public.data(), message.data() + position, kDhLength);
        position += kDhLength;
        // Stored without a check of the point; a low-order key is refused by diffie_hellman when a
        // DH token uses it.
        remote_ephemeral_ = ephemeral_public;
        if (auto r = mix_ephemeral(ephemeral_public); !r) {
          return r.error();
        }
        break;
      }
      case Token::S: {
        // Must follow the same rule as message_overhead, or the later fields would be cut at the
        // wrong offsets.
        const std::size_t length = kDhLength + (symmetric_.has_key() ? kTagLength : 0);
        PublicKey static_public;
        auto n = symmetric_.decrypt_and_hash(message.subspan(position, length), static_public);
        if (!n) {
          return n;
        }
        position += length;
        // Stored before the message's remaining tokens and payload are verified, so rely on it
        // only after read_message has succeeded.
        remote_static_ = static_public;
        break;
      }
      case Token::EE:
      case Token::ES:
      case Token::SE:
      case Token::SS:
        if (auto r = mix_dh(token); !r) {
          return r.error();
        }
        break;
      case Token::Psk:
        if (auto r = symmetric_.mix_key_and_hash(psk_.span()); !r) {
          return r.error();
        }
        break;
    }
  }
  auto n = symmetric_.decrypt_and_hash(message.subspan(position), payload_out);
  if (!n) {
    return n;
  }
  ++message_index_;
  return n;
}

NoiseResult<void> HandshakeState::mix_ephemeral(const PublicKey& ephemeral_public) {
  if (auto r = symmetric_.mix_hash(ephemeral_public); !r) {
    return r;
  }
  // The psk modifier: ephemeral keys also feed the chaining key, so that
  // everything after them is encrypted under the pre-shared key.
  if (pattern_->has_psk) {
    return symmetric_.mix_key(ephemeral_public);
  }
  return {};
}

// In a DH token the first letter names the initiator's key and the second the responder's. For es
// the initiator pairs its ephemeral key with the peer's static one, while the responder pairs its
// static key with the peer's ephemeral one, and both reach the same secret.
NoiseResult<void> HandshakeState::mix_dh(Token token) {
  const bool initiator = role_ == Role::Initiator;
  const PrivateKey* local = nullptr;
  const std::optional<PublicKey>* remote = nullptr;
  switch (token) {
    case Token::EE:
      local = &local_ephemeral_;
      remote = &remote_ephemeral_;
      break;
    case Token::ES:
      local = initiator ? &local_ephemeral_ : &local_static_;
      remote = initiator ? &remote_static_ : &remote_ephemeral_;
      break;
    case Token::SE:
      local = initiator ? &local_static_ : &local_ephemeral_;
      remote = initiator ? &remote_ephemeral_ : &remote_static_;
      break;
    case Token::SS:
      local = &local_static_;
      remote = &remote_static_;
      break;
    case Token::E:
    case Token::S:
    case Token::Psk: return NoiseError::protocol(fmt::format("token {} is no DH", token_name(token)));
  }
  // Guards the dereference of the remote key below.
  if (local->empty() || !remote->has_value()) {
    return NoiseError::protocol(fmt::format("token {}: a key it needs is missing", token_name(token)));
  }
  crypto::SecretArray<kDhLength> shared;
  if (auto r = diffie_hellman(*local, **remote, shared.span()); !r) {
    return r;
  }
  return symmetric_.mix_key(shared.span());
}

// Changes nothing, so it may be called repeatedly until the split; after that the chaining key it
// derives from is gone.
NoiseResult<SplitKeys> HandshakeState::split_keys() const {
  if (split_done_) {
    return NoiseError::protocol("handshake already split into transport ciphers");
  }
  if (failed_) {
    return NoiseError::protocol("handshake failed earlier and cannot continue");
  }
  if (!is_finished()) {
    return NoiseError::protocol("handshake not finished");
  }
  return symmetric_.split();
}

NoiseResult<TransportCiphers> HandshakeState::split() {
  auto result = split_with_keys();
  if (!result) {
    return result.error();
  }
  return std::move(result->ciphers);
}

// Both sides derive the same two keys, and the role decides which one sends: the initiator's send
// key is the responder's receive key. A refusal from split_keys leaves the handshake untouched.
NoiseResult<SplitResult> HandshakeState::split_with_keys() {
  auto keys = split_keys();
  if (!keys) {
    return keys.error();
  }
  SplitResult result{.ciphers = {}, .keys = std::move(*keys)};
  TransportCiphers& ciphers = result.ciphers;
  if (role_ == Role::Initiator) {
    ciphers.send.initialize_key(result.keys.initiator_to_responder.span());
    ciphers.receive.initialize_key(result.keys.responder_to_initiator.span());
  } else {
    ciphers.send.initialize_key(result.keys.responder_to_initiator.span());
    ciphers.receive.initialize_key(result.keys.initiator_to_responder.span());
  }
  // Set together with the wipe, so that later calls are refused instead of working with erased
  // keys.
  split_done_ = true;
  wipe_secrets();
  return result;
}

// Runs after a split and after a failed message. A static key obtained through share() loses only
// this handle's reference, so the caller's prepared key stays usable. The handshake hash and the
// peer's static key are kept.
void HandshakeState::wipe_secrets() noexcept {
  symmetric_.wipe_keys();
  local_static_.reset();
  local_ephemeral_.reset();
  fixed_ephemeral_.reset();
  psk_.wipe();
}

}  // namespace vhb::noise
