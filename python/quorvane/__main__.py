# SPDX-License-Identifier: Apache-2.0
"""``python3 -m quorvane``: the key files in the formats other programs speak, from the shell.

Exit status 0, or 1 with one line on standard error. Output goes to standard output unless
``-o`` names a file, which the library's writer writes. A passphrase never comes from the
command line: from ``--passphrase-file`` (its first line), else asked at the terminal without
echo.
"""

from __future__ import annotations

import argparse
import getpass
import os
import sys
from typing import Any, NoReturn, Optional, Sequence

from . import PRIVATE_FORMATS, PUBLIC_FORMATS, Error, RSAKey, RSAPubKey, write_file

_PROGRAM = "python3 -m quorvane"


class _Refused(Exception):
    """A command line or an input that the command refuses, with its one-line message."""


class _Parser(argparse.ArgumentParser):
    # No abbreviated options: `--passphrase x` must not read as `--passphrase-file x`.
    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs["allow_abbrev"] = False
        super().__init__(*args, **kwargs)

    # One line and status 1, as every other failure.
    def error(self, message: str) -> NoReturn:
        raise _Refused(message)


def _read_passphrase_file(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            first = f.readline()
    except OSError as error:
        raise _Refused(f"open {path}: {error.strerror}") from None
    passphrase = first.rstrip(b"\r\n") if first.endswith(b"\n") else first
    if not passphrase:
        raise _Refused(f"{path}: the passphrase is empty")
    return passphrase


def _ask(prompt: str, twice: bool) -> bytes:
    if not sys.stdin.isatty():
        raise _Refused("a passphrase is needed: give --passphrase-file (no terminal to ask at)")
    first = getpass.getpass(prompt)
    if twice and getpass.getpass("Again: ") != first:
        raise _Refused("the passphrases differ")
    if not first:
        raise _Refused("the passphrase is empty")
    return first.encode("utf-8")


def _emit(data: bytes, out: Optional[str], secret: bool) -> None:
    if out is None:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    else:
        write_file(out, data, secret=secret)


def _fingerprint(args: argparse.Namespace) -> None:
    pub = RSAPubKey.load(args.public)
    print(pub.fingerprint("openssh" if args.openssh else "sha256"))


def _export(args: argparse.Namespace) -> None:
    if args.private is None:
        if args.format not in PUBLIC_FORMATS:
            raise _Refused(f"{args.format} holds private keys: name the private key file too")
        if args.passphrase_file is not None or args.unencrypted:
            raise _Refused("a public key takes neither --passphrase-file nor --unencrypted")
        pub = RSAPubKey.load(args.public)
        if args.out is None:
            _emit(pub.export(args.format), None, False)
        else:
            pub.export_to(args.out, args.format)
        return
    if args.format not in PRIVATE_FORMATS:
        raise _Refused(f"{args.format} holds public keys only: leave out the private key file")
    key = RSAKey.load(args.public, args.private)
    passphrase: Optional[bytes] = None
    if args.passphrase_file is not None:
        passphrase = _read_passphrase_file(args.passphrase_file)
    elif not args.unencrypted:
        if not args.format.startswith("pkcs8-"):
            raise _Refused(
                f"{args.format} is never encrypted: give --unencrypted, or use pkcs8-der or "
                "pkcs8-pem"
            )
        passphrase = _ask("Passphrase for the exported key: ", twice=True)
    if args.out is None:
        _emit(key.export(args.format, passphrase, args.unencrypted), None, True)
    else:
        key.export_to(args.out, args.format, passphrase, args.unencrypted)


def _import(args: argparse.Namespace) -> None:
    try:
        with open(args.input, "rb") as f:
            data = f.read()
    except OSError as error:
        raise _Refused(f"open {args.input}: {error.strerror}") from None
    if args.private_out is None:
        if args.format not in PUBLIC_FORMATS:
            raise _Refused(f"{args.format} holds private keys: name PRIVATE_OUT too")
        RSAPubKey.import_key(data, args.format).write(args.public_out)
        return
    if args.format not in PRIVATE_FORMATS:
        raise _Refused(f"{args.format} holds public keys only: leave out PRIVATE_OUT")
    passphrase: Optional[bytes] = None
    if args.passphrase_file is not None:
        passphrase = _read_passphrase_file(args.passphrase_file)
    try:
        key = RSAKey.import_key(data, args.format, passphrase)
    except Error as error:
        if passphrase is not None or not str(error).endswith("a passphrase is needed"):
            raise
        key = RSAKey.import_key(data, args.format, _ask("Passphrase: ", twice=False))
    key.write(args.public_out, args.private_out)


def _sign(args: argparse.Namespace) -> None:
    key = RSAKey.load(args.public, args.private)
    try:
        with open(args.file, "rb") as f:
            signature = key.sign_file(f)
    except OSError as error:
        raise _Refused(f"read {args.file}: {error.strerror}") from None
    _emit(signature, args.out, False)


def _verify(args: argparse.Namespace) -> None:
    pub = RSAPubKey.load(args.public)
    try:
        with open(args.signature, "rb") as f:
            signature = f.read()
        with open(args.file, "rb") as f:
            pub.verify_file(f, signature)
    except OSError as error:
        raise _Refused(f"read {error.filename}: {error.strerror}") from None


def _public_from_private(args: argparse.Namespace) -> None:
    RSAKey.recover_public(args.private).write(args.public_out)


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=_PROGRAM, description=__doc__.splitlines()[0] if __doc__ else None)
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)

    fingerprint = commands.add_parser("fingerprint", help="the public key's fingerprint")
    fingerprint.add_argument("--openssh", action="store_true", help="the SHA256:... form")
    fingerprint.add_argument("public")
    fingerprint.set_defaults(run=_fingerprint)

    export = commands.add_parser("export", help="a key file in another format")
    export.add_argument("format", choices=sorted(set(PUBLIC_FORMATS) | set(PRIVATE_FORMATS)))
    export.add_argument("public")
    export.add_argument("private", nargs="?")
    secret = export.add_mutually_exclusive_group()
    secret.add_argument("--passphrase-file", metavar="F")
    secret.add_argument("--unencrypted", action="store_true")
    export.add_argument("-o", dest="out", metavar="OUT")
    export.set_defaults(run=_export)

    load = commands.add_parser("import", help="a key in another format as key files")
    load.add_argument("format", choices=sorted(set(PUBLIC_FORMATS) | set(PRIVATE_FORMATS)))
    load.add_argument("input", metavar="IN")
    load.add_argument("public_out", metavar="PUBLIC_OUT")
    load.add_argument("private_out", metavar="PRIVATE_OUT", nargs="?")
    load.add_argument("--passphrase-file", metavar="F")
    load.set_defaults(run=_import)

    sign = commands.add_parser("sign", help="the signature of a file")
    sign.add_argument("public")
    sign.add_argument("private")
    sign.add_argument("file")
    sign.add_argument("-o", dest="out", metavar="SIG")
    sign.set_defaults(run=_sign)

    verify = commands.add_parser("verify", help="check the signature of a file")
    verify.add_argument("public")
    verify.add_argument("file")
    verify.add_argument("signature", metavar="SIG")
    verify.set_defaults(run=_verify)

    recover = commands.add_parser(
        "public-from-private", help="the public key file of a private one"
    )
    recover.add_argument("private")
    recover.add_argument("public_out", metavar="PUBLIC_OUT")
    recover.set_defaults(run=_public_from_private)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        args = _parser().parse_args(argv)
        args.run(args)
    except (_Refused, Error, ValueError) as error:
        print(f"{_PROGRAM}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{_PROGRAM}: interrupted", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # Standard output went away: say nothing more to it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
