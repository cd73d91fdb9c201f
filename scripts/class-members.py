#!/usr/bin/env python3
"""Counts the member functions and data members a class declares itself.

Reads clang's JSON AST of one header and counts the direct children of the class's
definition: methods, constructors, destructors, conversion operators and member templates
(by access), and fields. Inherited members, those of nested types, implicit (compiler
declared) members and deleted functions are not counted.

Usage: scripts/class-members.py [--root DIR] HEADER CLASS
  e.g. scripts/class-members.py src/engine/FFmpeg.h tovi::TCustomFFmpeg
DIR (default: the current directory) is the source tree; HEADER is relative to it and
DIR/src is on the include path.
"""
import argparse
import json
import os
import subprocess
import sys

FUNCTIONS = ('CXXMethodDecl', 'CXXConstructorDecl', 'CXXDestructorDecl', 'CXXConversionDecl',
             'FunctionTemplateDecl')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default='.')
    parser.add_argument('header')
    parser.add_argument('cls')
    args = parser.parse_args()
    command = ['clang++', '-std=c++20', '-fsyntax-only', '-x', 'c++', '-I' + os.path.join(args.root, 'src'),
               '-isystem', '/usr/include/SDL2', '-D__STDC_CONSTANT_MACROS', '-Xclang', '-ast-dump=json',
               '-Xclang', '-ast-dump-filter=' + args.cls, os.path.join(args.root, args.header)]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    decoder = json.JSONDecoder()
    nodes, pos = [], 0
    while True:
        while pos < len(out) and out[pos].isspace():
            pos += 1
        if pos >= len(out):
            break
        node, pos = decoder.raw_decode(out, pos)
        nodes.append(node)
    name = args.cls.split('::')[-1]
    record = next((n for n in nodes if n.get('kind') == 'CXXRecordDecl' and n.get('name') == name and
                   n.get('completeDefinition')), None)
    if record is None:
        sys.exit(f'{args.cls}: no definition found in {args.header}')
    access = 'private' if record.get('tagUsed') == 'class' else 'public'
    functions = {'public': 0, 'protected': 0, 'private': 0}
    fields = 0
    for child in record.get('inner', []):
        kind = child['kind']
        if kind == 'AccessSpecDecl':
            access = child['access']
        elif kind in FUNCTIONS and not child.get('isImplicit') and not child.get('explicitlyDeleted'):
            functions[access] += 1
        elif kind == 'FieldDecl':
            fields += 1
    print(f"{args.cls}: {sum(functions.values())} member functions (public {functions['public']}, "
          f"protected {functions['protected']}, private {functions['private']}), {fields} data members")


if __name__ == '__main__':
    main()
