"""Writes the document fixtures of the document-text tests into a folder.

Each file is made by a tool of its own format (python-docx, XlsxWriter,
zipfile with hand-written parts, and HWP 5 compound files packed by
`gsf createole` from streams built here after the format's description).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

import docx
import olefile
import xlsxwriter

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


def make_docx():
    d = docx.Document()
    d.add_paragraph("Hello world")
    d.add_paragraph("Second & last")
    d.save(path("REPORT.DOCX"))


def make_xlsx():
    wb = xlsxwriter.Workbook(path("sheet.xlsx"))
    ws = wb.add_worksheet()
    ws.write_string(0, 0, "alpha")
    ws.write_string(1, 0, "beta")
    ws.write_number(2, 0, 42)
    wb.close()


def slide(text):
    return ('<?xml version="1.0"?><p:sld xmlns:p="p" xmlns:a="a"><p:txBody><a:p><a:r><a:t>%s</a:t></a:r></a:p>'
            '</p:txBody></p:sld>' % text)


def make_pptx():
    with zipfile.ZipFile(path("deck.pptx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("ppt/slides/slide10.xml", slide("ten"))
        z.writestr("ppt/slides/slide2.xml", slide("two"))
        z.writestr("ppt/slides/_rels/slide1.xml.rels", "<r>rels</r>")
        z.writestr("ppt/slides/slide1.xml", slide("one"))


def make_hwpx():
    with zipfile.ZipFile(path("doc.hwpx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Contents/section1.xml",
                   '<hs:sec><hp:p><hp:t>b&amp;lt;c &#65;&nbsp;x > y</hp:t></hp:p>'
                   '<hp:tbl><hp:tr><hp:td>A</hp:td><hp:td>B</hp:td></hp:tr></hp:tbl></hs:sec>')
        z.writestr("Contents/section0.xml", '<hs:sec><hp:p>a<hp:tab/>b<hp:br/>c<BR/>d</hp:p></hs:sec>')
        z.writestr("Contents/header.xml", "<h>not text</h>")


def make_broken_zips():
    with open(path("REPORT.DOCX"), "rb") as f:
        whole = f.read()
    with open(path("truncated.docx"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with zipfile.ZipFile(path("latin1.docx"), "w") as z:
        z.writestr("word/document.xml", b"<w:p>caf\xe9</w:p>")
    with zipfile.ZipFile(path("empty.docx"), "w") as z:
        z.writestr("word/other.xml", "<w:p>x</w:p>")


def make_bomb():
    # Eight parts of 32 MiB of markup without text, then one with text that
    # a reader bounded in what it decompresses never reaches.
    filler = b"<a/>" * (8 * 1024 * 1024)
    with zipfile.ZipFile(path("bomb.pptx"), "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(1, 9):
            z.writestr("ppt/slides/slide%d.xml" % i, filler)
        z.writestr("ppt/slides/slide9.xml", slide("after the cap"))


def record(tag, payload):
    size = len(payload)
    if size >= 4095:
        return struct.pack("<II", tag | (4095 << 20), size) + payload
    return struct.pack("<I", tag | (size << 20)) + payload


def para(text):
    return record(67, text.encode("utf-16-le"))


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def file_header(props, signature=b"HWP Document File"):
    head = signature.ljust(32, b"\0") + struct.pack("<I", 0x05000300) + struct.pack("<I", props)
    return head.ljust(256, b"\0")


def make_ole(name, streams):
    with tempfile.TemporaryDirectory() as tmp:
        tops = []
        for rel, data in streams.items():
            full = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            top = rel.split("/")[0]
            if top not in tops:
                tops.append(top)
        subprocess.run(["gsf", "createole", path(name)] + tops, cwd=tmp, check=True, capture_output=True)
    ole = olefile.OleFileIO(path(name))
    for rel in streams:
        assert ole.exists(rel), rel
    ole.close()


PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 8
prv_text = "미리보기 text".encode("utf-16-le")


def make_hwp():
    tab = "a\t" + "\0" * 7 + "b"
    sections = {
        "BodyText/Section10": para("ten"),
        "BodyText/Section2": para(tab) + record(66, b"\1\2\3\4") + para("two\r"),
        "BodyText/Section1": para("one\u0002" + "x" * 7 + "!"),
        "BodyText/section1": para("lower"),
    }
    compressed = {k: raw_deflate(v) for k, v in sections.items()}
    make_ole("doc.hwp", dict({"FileHeader": file_header(1), "PrvText": prv_text, "PrvImage": PNG}, **compressed))
    make_ole("plain.hwp", {"FileHeader": file_header(0), "BodyText/Section0": para("stored") + para("x" * 3)[:6]})
    cut = struct.pack("<I", 67 | (4095 << 20)) + b"\1\0"
    make_ole("cut.hwp", {"FileHeader": file_header(0), "BodyText/Section0": para("kept") + cut,
                         "BodyText/Section1": para("next")})
    for name, props in (("locked.hwp", 2), ("dist.hwp", 4)):
        make_ole(name, {"FileHeader": file_header(props), "BodyText/Section0": para("secret"), "PrvText": prv_text})
    make_ole("blank.hwp", {"FileHeader": file_header(0), "BodyText/Section0": para("  \n"), "PrvText": prv_text})
    make_ole("other.hwp", {"FileHeader": file_header(0, b"Some Other File"), "BodyText/Section0": para("no"),
                           "PrvText": prv_text})


make_docx()
make_xlsx()
make_pptx()
make_hwpx()
make_broken_zips()
make_bomb()
make_hwp()
with open(path("notes.Md"), "w") as f:
    f.write("# Notes\n")
with open(path("bad.json"), "wb") as f:
    f.write(b'{"a": "\xff"}')
