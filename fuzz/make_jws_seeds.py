#!/usr/bin/python3
"""Writes the seed inputs of the access-token harness: a signed ES256 token on its first line and
the key set holding its key after it (plus variants with a refused header). Run once with
/usr/bin/python3; the output is committed in corpus/jws/."""
import base64
import json
import os

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature


def b64(raw: bytes) -> str:
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def seg(obj) -> str:
    return b64(json.dumps(obj, separators=(",", ":")).encode())


key = ec.generate_private_key(ec.SECP256R1())
nums = key.public_key().public_numbers()
jwks = {"keys": [
    {"kty": "EC", "crv": "P-256", "kid": "k1", "alg": "ES256", "use": "sig",
     "x": b64(nums.x.to_bytes(32, "big")), "y": b64(nums.y.to_bytes(32, "big"))},
    {"kty": "RSA", "kid": "r1", "n": "AQAB", "e": "AQAB"},
]}
claims = {"sub": "u-1", "email": "operatore@example.com", "exp": 1790000600, "iat": 1789999000,
          "nbf": 1789999000, "status": "active", "organization_id": "o-1", "role": "admin"}


def token(header) -> str:
    signing_input = seg(header) + "." + seg(claims)
    der = key.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    return signing_input + "." + b64(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "jws")
os.makedirs(out, exist_ok=True)
variants = {
    "valid": {"alg": "ES256", "kid": "k1", "typ": "JWT"},
    "unknown-kid": {"alg": "ES256", "kid": "k9"},
    "alg-none": {"alg": "none", "kid": "k1"},
    "crit": {"alg": "ES256", "kid": "k1", "crit": ["exp"]},
}
for name, header in variants.items():
    with open(os.path.join(out, name + ".txt"), "w") as f:
        f.write(token(header) + "\n" + json.dumps(jwks))
