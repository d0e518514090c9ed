"""Signs a team policy the way an administrator's tool does, independently of
the C++ code: the compact JSON signing payload built by Python's json module,
signed with python3-cryptography's Ed25519.

stdin: {"seed": hex, "context": str, "organization": str, "policy": {...}, "issued_at": int}
stdout: {"admin_key": b64, "signature": b64, "signature_s_plus_l": b64, "payload": str}
"""
import base64
import json
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

L = 2**252 + 27742317777372353535851937790883648493

req = json.loads(sys.stdin.read())
payload = json.dumps(
    {
        "context": req["context"],
        "organization": req["organization"],
        "policy": req["policy"],
        "issued_at": req["issued_at"],
    },
    separators=(",", ":"),
    ensure_ascii=False,
)
key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(req["seed"]))
signature = key.sign(payload.encode("utf-8"))
public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
s = int.from_bytes(signature[32:], "little")
malleated = signature[:32] + (s + L).to_bytes(32, "little")
print(
    json.dumps(
        {
            "admin_key": base64.b64encode(public).decode(),
            "signature": base64.b64encode(signature).decode(),
            "signature_s_plus_l": base64.b64encode(malleated).decode(),
            "payload": payload,
        },
        ensure_ascii=False,
    )
)
