"""Writes the seed corpora of the fuzz targets.

Run from anywhere: python3 make_seeds.py. The machine seeds are assembled
from the .asm files beside this script with 64tass; each gets the 64-byte
control block that machine_input.h describes. The fast-path seeds
(fastpath_*.asm) end in the three bytes that fuzz_fastpath.cpp reads as the
stop pc and the stop pulses and steps. The TAP seeds are built here.
"""
import os, shutil, struct, subprocess, tempfile
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
build = tempfile.mkdtemp()
mc = os.path.join(root, 'corpus_machine'); tc = os.path.join(root, 'corpus_tap')
fc = os.path.join(root, 'corpus_fastpath')
os.makedirs(mc, exist_ok=True); os.makedirs(tc, exist_ok=True); os.makedirs(fc, exist_ok=True)

def assemble(name):
    out = os.path.join(build, name)
    subprocess.run(['64tass', '-a', '-i', '-q', '-b', '-o', out + '.bin', '-l', out + '.lbl',
                    os.path.join(here, name + '.asm')], check=True)
    return out

def labels(name):
    d = {}
    for line in open(assemble(name) + '.lbl'):
        k, v = line.split('=')
        d[k.strip()] = int(v.strip().lstrip('$'), 16)
    return d

def control(load, pc, status=0x24, ddr=0x2F, port=0x37, cia1=(0,)*7, cia2=(0,)*7,
            vic=(0x1B, 0, 0, 0, 0, 0, 0), tape=0, scale=0, pulses=()):
    c = bytearray(64)
    struct.pack_into('<HH', c, 0, load, pc)
    c[4:9] = bytes([0, 0, 0, 0xF0, status])
    c[9], c[10] = ddr, port
    c[11:18] = bytes(cia1); c[18:25] = bytes(cia2); c[25:32] = bytes(vic)
    c[32], c[33] = tape, scale
    c[34:34 + len(pulses)] = bytes(pulses)
    return bytes(c)

def cia(latch_a=0, latch_b=0, cra=0, crb=0, mask=0):
    return (latch_a & 0xFF, latch_a >> 8, latch_b & 0xFF, latch_b >> 8, cra, crb, mask)

def machine_seed(name, **kw):
    start = labels(name)['start']
    body = open(os.path.join(build, name + '.bin'), 'rb').read()
    load = kw.pop('load', 0x0314)
    prefix = kw.pop('prefix', b'')
    open(os.path.join(mc, name), 'wb').write(control(load, start, **kw) + prefix + body)

machine_seed('timer_irq', cia1=cia(latch_a=0x0400, cra=0x11, mask=0x01))
machine_seed('nmi_cia2', cia1=cia(latch_a=0x2000, cra=0x11, mask=0x01),
             cia2=cia(latch_a=0x0100, latch_b=0x0004, cra=0x11, crb=0x51, mask=0x02))
machine_seed('raster_sprites', vic=(0x1B, 0x30, 0xFF, 0xFF, 0x01, 0x40, 0xFE))
machine_seed('rmw_icr', cia1=cia(latch_a=0x0200, cra=0x11, mask=0x01),
             cia2=cia(latch_a=0x0300, cra=0x11, mask=0x01), vic=(0x1B, 0x80, 0, 0, 0x01, 0, 0))
machine_seed('tape_flag', cia1=cia(latch_b=0xFFFF, crb=0x19, mask=0x10), tape=0xC0 | 24, scale=3,
             pulses=[100, 120, 0, 140, 160, 96, 200, 250, 1, 0, 180, 130] * 2)
irq = labels('banked_out')['irq']
machine_seed('banked_out', load=0xFFFA, prefix=bytes([irq & 0xFF, irq >> 8] * 3) + bytes(0x0314))

# Fast-path seeds: stop at the label `stop`; pulses: the tape pulses a run
# may move on by (0: none), steps: single steps compared after each run.
def fastpath_seed(name, pulses_per_run=0, steps=2, **kw):
    stop = labels(name)['stop']
    start = labels(name)['start']
    body = open(os.path.join(build, name + '.bin'), 'rb').read()
    trailer = bytes([stop & 0xFF, stop >> 8, (steps << 5) | pulses_per_run])
    open(os.path.join(fc, name[len('fastpath_'):]), 'wb').write(
        control(0x0314, start, **kw) + body + trailer)

tape_pulses = [100, 120, 0, 140, 160, 96, 200, 250, 1, 0, 180, 130, 60, 2, 90] * 2
fastpath_seed('fastpath_ram_wait', cia1=cia(latch_a=0x0300, cra=0x11, mask=0x01))
fastpath_seed('fastpath_flag_wait', pulses_per_run=1, steps=1, tape=0xC0 | 30, scale=3,
              pulses=tape_pulses)
fastpath_seed('fastpath_raster_wait', steps=3, vic=(0x1B, 0, 0xFF, 0x0F, 0, 0x70, 0x90))
fastpath_seed('fastpath_timers', cia1=cia(latch_a=0x0040, latch_b=0x0023, cra=0x19, crb=0x11, mask=0x01),
              cia2=cia(latch_a=0x0010, latch_b=0x0005, cra=0x11, crb=0x51))
fastpath_seed('fastpath_oneshot_poll', steps=3, cia1=cia(latch_b=0x0031, mask=0x01),
              cia2=cia(latch_a=0x0057, mask=0x02))
fastpath_seed('fastpath_flag_irq', pulses_per_run=3, cia1=cia(mask=0x10), tape=0xC0 | 30, scale=2,
              pulses=tape_pulses)
fastpath_seed('fastpath_raster_irq', steps=3, vic=(0x1B, 0x40, 0xFF, 0x00, 0x01, 0x38, 0x3C))
fastpath_seed('fastpath_nmi', steps=1, cia2=cia(latch_a=0x0180, cra=0x11, mask=0x01))
fastpath_seed('fastpath_brk_pending', steps=1, cia1=cia(latch_a=0x0004, mask=0x01),
              cia2=cia(latch_a=0x00C5, cra=0x11, mask=0x01), vic=(0x1B, 0, 0x0F, 0, 0, 0x30, 0x60))

# TAP images
def tap(version, data):
    return b'C64-TAPE-RAW' + bytes([version, 0, 0, 0]) + struct.pack('<I', len(data)) + bytes(data)

SHORT, MEDIUM, LONG = 0x30, 0x42, 0x56
def rom_byte(v):
    out = [LONG, MEDIUM]; parity = 1
    for bit in range(8):
        b = (v >> bit) & 1; parity ^= b
        out += [MEDIUM, SHORT] if b else [SHORT, MEDIUM]
    out += [MEDIUM, SHORT] if parity else [SHORT, MEDIUM]
    return out
def rom_block(data, repeat):
    out = []
    for i in range(9, 0, -1):
        out += rom_byte(i if repeat else 0x80 + i)
    ck = 0
    for b in data:
        out += rom_byte(b); ck ^= b
    out += rom_byte(ck) + [LONG, SHORT]
    return out

header = bytes([3, 0x9F, 0x02, 0x3B, 0x03, 0x08]) + b'BRISTLY GOOPS' + b'  '
header = header + bytes(192 - len(header))
frag = [SHORT] * 200 + rom_block(header[:24], False) + [SHORT] * 79 + rom_block(header[:24], True)
open(os.path.join(tc, 'rom_fragment_v1'), 'wb').write(tap(1, frag + [0, 0x10, 0x27, 0] + [SHORT] * 40))
open(os.path.join(tc, 'rom_fragment_v0'), 'wb').write(tap(0, [SHORT] * 60 + rom_block(b'\x01\x02\x03\x04', False) + [0, 0]))
open(os.path.join(tc, 'header_only'), 'wb').write(tap(1, []))
open(os.path.join(tc, 'long_pulses_v1'), 'wb').write(tap(1, [0x30, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x56, 0, 0x42]))
open(os.path.join(tc, 'zero_bytes_v0'), 'wb').write(tap(0, [0, 0x30, 0, 0, 0xFF, 0x01, 0x42, 0]))
# a data length that disagrees with the file, and a version byte of 2
bad = bytearray(tap(2, [0x42, 0, 0x01] )); bad[16:20] = struct.pack('<I', 9999)
open(os.path.join(tc, 'version2_bad_length'), 'wb').write(bytes(bad))
shutil.rmtree(build)
