#!/usr/bin/env python3
"""Writes the two installation guides of the example package as small one-page PDFs."""
import os

GUIDES = {
    "Installation Guide for PELMO.pdf": [
        "Installation Guide for PELMO 2006",
        "",
        "1. Start Tamrel in the folder of the installation programs.",
        "2. Choose ZYR/PELMO to install all programs and data banks.",
        "3. Choose ZYR Overview to add the overview programs.",
        "",
        "This guide belongs to the example package.",
    ],
    "Installation Guide for PELMO Client.pdf": [
        "Installation Guide for PELMO 2006 Client",
        "",
        "1. Start Tamrel in the folder of the installation programs.",
        "2. Choose ZYR/PELMO Client to set up the links to the programs,",
        "   the registry entries, the data folder and the configuration file.",
        "",
        "This guide belongs to the example package.",
    ],
}


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def pdf(lines):
    content = ["BT", "/F1 18 Tf", "72 760 Td", f"({escape(lines[0])}) Tj", "/F1 12 Tf", "18 TL"]
    content += [f"({escape(line)}) '" for line in lines[1:]]
    content.append("ET")
    stream = "\n".join(content).encode("latin-1")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "package", "Doc")
    os.makedirs(folder, exist_ok=True)
    for name, lines in GUIDES.items():
        with open(os.path.join(folder, name), "wb") as guide:
            guide.write(pdf(lines))


if __name__ == "__main__":
    main()
