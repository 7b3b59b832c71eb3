# Kestov Demo 2.3: the program's own setup step, which the installer runs
# through the shell with exec once the files are in place.
echo "Kestov Demo 2.3 setup"
echo "Installed in: $(pwd)"
echo
echo "Files:"
ls -l
echo
echo "Setup complete."
