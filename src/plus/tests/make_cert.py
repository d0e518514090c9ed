# Writes a self-signed DER certificate for O=Bank and the given commonName,
# valid from 2024-01-01 to 2030-01-01, made by Python's cryptography package.
# Arguments: common name, its string type ("utf8" or "bmp"), output path.
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

cn, kind, out = sys.argv[1:4]
t = _ASN1Type.BMPString if kind == "bmp" else _ASN1Type.UTF8String
name = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Bank"),
                  x509.NameAttribute(NameOID.COMMON_NAME, cn, _type=t)])
key = ec.generate_private_key(ec.SECP256R1())
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(7).not_valid_before(datetime.datetime(2024, 1, 1))
        .not_valid_after(datetime.datetime(2030, 1, 1)).sign(key, hashes.SHA256()))
with open(out, "wb") as f:
    f.write(cert.public_bytes(serialization.Encoding.DER))
